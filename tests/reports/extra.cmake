# The selection page's tree, the report pane's lists and its chart clicked through the X server's
# XTest extension.
orvo_link_xtest(test_reports)
orvo_xvfb_test(ReportSelectUnderXvfb test_reports FILTER ReportSelectXInputTest.* SCREEN)
orvo_xvfb_test(ReportPaneUnderXvfb test_reports FILTER ReportPaneTest.* SCREEN)
orvo_xvfb_test(FuelChartPaneUnderXvfb test_reports FILTER FuelChartPaneTest.* SCREEN)
