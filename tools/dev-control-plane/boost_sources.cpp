// Boost.JSON and Boost.URL are used header-only: their compiled parts are built here, once.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
