// Exported C entry point the library test finds by name and expects to return 42.
extern "C" __attribute__((visibility("default"))) int vant_test_plugin_answer() { return 42; }
