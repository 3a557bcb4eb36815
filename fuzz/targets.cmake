# The fuzz targets, one source file each (fuzz/<name>.cpp). The fuzz build
# links them with libFuzzer; the test builds link them with the plain replay
# driver (fuzz/replay_main.cpp), which runs their checks over the committed
# regression corpus fuzz/corpus/<name>/.
set(YAFA_FUZZ_TARGET_NAMES
    fuzz_anim fuzz_diff fuzz_fast fuzz_loader fuzz_nuke fuzz_rake fuzz_s404 fuzz_xpk)
