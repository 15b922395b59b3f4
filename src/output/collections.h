// Temporary collections: the lines of a block gathered for an indirect output, in the
// 61440-byte memory collection or in temporary files "%03u{%03u}.'~'".
#pragma once

#include <string>

namespace qor {

struct Qor;

namespace host {
struct File;
}

struct TmpHandle {
  host::File* file = nullptr;
  bool memory = false;
  explicit operator bool() const { return memory || file != nullptr; }
};

struct CollectionSlot {
  TmpHandle handle;
  int block_state = -1;
  int collected_state = -1;
};

struct Collections {
  CollectionSlot slots[10];
  // The memory collection and spill file are filled in by the collections subsystem.
};

void tmp_init(Qor& q, unsigned size);
const char* tmp_name(Qor& q, int collected, int block);
TmpHandle tmp_open(Qor& q, const char* path, const char* mode);
int tmp_append(Qor& q, const char* text, TmpHandle h);
long tmp_size(Qor& q, TmpHandle h);
void tmp_copy(Qor& q, host::File* dst, TmpHandle h);
void tmp_close(Qor& q, TmpHandle h, const char* path);
void tmp_release(Qor& q, int block_state);
// Every collection and the spill file closed and removed (termination paths).
void tmp_release_all(Qor& q);
void tmp_free(Qor& q);

}  // namespace qor
