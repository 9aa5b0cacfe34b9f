// libmat of the stand-in host. Modules list it as needed but call nothing in
// it; it exists so that the dependency resolves at load time.
extern "C" int standin_libmat_present(void) { return 1; }
