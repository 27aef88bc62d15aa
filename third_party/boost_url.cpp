// Boost.URL is header-only on Debian 12; this translation unit holds its compiled part.
#include <boost/url/src.hpp>
