// Placeholder until the temporary collections land.
#include "output/collections.h"

#include "driver/context.h"

namespace qor {

void tmp_init(Qor&, unsigned) {}
void tmp_release_all(Qor&) {}

}  // namespace qor
