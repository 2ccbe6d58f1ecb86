// The public header as a C++ translation unit sees it.
#include <vorl/vorl.h>

extern "C" int vorl_header_compiles_as_cxx(void) { return VORL_API_VERSION; }
