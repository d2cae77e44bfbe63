# Mouse and keyboard through the X server's XTest extension.
orvo_link_xtest(test_controls)

# The suites that need real input, each on an X server of its own (skipped without one).
foreach(suite XButtonInput ColourPickerInput)
  orvo_xvfb_test(${suite}UnderXvfb test_controls FILTER ${suite}.* SCREEN)
endforeach()
target_link_libraries(test_controls PRIVATE orvo_demoarea)
