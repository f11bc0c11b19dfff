// cpp-httplib comes as a shared library built without ThreadSanitizer: the
// hand-offs between its worker threads, and the guarded start of the
// regular expressions it keeps in statics, are invisible to the checker,
// which then reports the memcpy and memcmp it intercepts inside the library,
// and the library's own use of those expressions, as races. Those reports
// are left out; our code, including the handlers the library calls, stays
// checked (the server itself uses RE2, not std::regex).
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n"
         "race:regex_traits\n";
}
