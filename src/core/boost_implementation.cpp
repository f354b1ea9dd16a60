// The compiled parts of the header-only Boost libraries, built once for the whole program.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
