// Boost.JSON is header-only on Debian 12; this translation unit holds its compiled part.
#include <boost/json/src.hpp>
