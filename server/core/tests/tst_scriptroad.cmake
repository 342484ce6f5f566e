# Two script elements' timers and jobs run their engines side by side.
lomvard_tsan_script_threads(tst_scriptroad)
