// Boost.JSON and Boost.URL compiled into the Windows agent: Debian ships their libraries for
// Linux only, their sources for any target.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
