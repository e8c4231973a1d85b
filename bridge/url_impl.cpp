// The compiled part of Boost.URL, built into this program (header-only use).
#include <boost/url/src.hpp>
