# The chart's mouse cases run offscreen with Qt's synthetic events and again under a real X
# server, driven through its XTest extension.
orvo_link_xtest(test_chart)
orvo_xvfb_test(ChartInputUnderXvfb test_chart FILTER ChartInputTest.* SCREEN)
