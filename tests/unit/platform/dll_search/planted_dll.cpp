// A DLL whose only purpose is to be found or not.
extern "C" __declspec(dllexport) int norvanePlanted() { return 42; }
