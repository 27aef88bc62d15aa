/*
 * Defines the one settings object the whole process shares.
 */
#include "backend/settings/config.h"

namespace quenlow::settings {

Settings Config;

}  // namespace quenlow::settings
