// Compiles GoogleTest's headers once per build folder: every test program
// then starts from this target's precompiled header (tests/CMakeLists.txt).
