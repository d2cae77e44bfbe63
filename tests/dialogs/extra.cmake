# The sheet tests that press tabs, keys and buttons through the X server's XTest extension.
orvo_link_xtest(test_dialogs)

# Under a real X server, in a process and on a server of its own.
orvo_xvfb_test(SheetsUnderXvfb test_dialogs FILTER SheetXInputTest.* SCREEN)
