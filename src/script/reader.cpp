// Placeholder until the script reader lands: only copy mode is known.
#include "script/reader.h"

#include "driver/context.h"

namespace qor {

int read_script(Qor& q) {
  return q.run.plan.copy_mode ? 0 : 1;
}

}  // namespace qor
