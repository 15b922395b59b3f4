// Placeholder until the log-file loop lands.
#include "driver/context.h"
#include "driver/driver.h"

namespace qor {

void setup_run(Qor&) {}
void process_log_file(Qor&, const char*) {}
void finish_run(Qor&) {}

}  // namespace qor
