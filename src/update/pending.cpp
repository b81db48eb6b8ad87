/*
 * Holds the process's single Pending, created on the first call.
 */
#include "update/pending.h"

namespace zentoria::update {

Pending& pending() {
  static Pending p;
  return p;
}

}  // namespace zentoria::update
