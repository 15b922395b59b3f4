// What happens to a line record leaving the overhead buffer: display, writing to the open
// direct outputs and collections, block starts and ends, and the garbage file.
#pragma once

namespace qor {

struct Qor;

namespace host {
struct File;
}

struct DirectSlot {
  host::File* file = nullptr;
  int state = -1;
};

struct Dispatch {
  DirectSlot direct[5];
  // False only while no direct output slot, and no collection slot, is in use: a line then
  // has nothing to be written to. Set when block_start takes a slot, worked out again when
  // block_end gives slots back.
  bool directs_held = false;
  bool collections_held = false;
};

void display_line(Qor& q, char* record);
void write_line(Qor& q, char* record, bool no_out);
void block_start(Qor& q, int state, char* record, bool no_out);
void block_end(Qor& q, int state);
void state_dispatch(Qor& q, char* record, bool no_out);
void garbage_line(Qor& q, char* record);
void legend(Qor& q);

}  // namespace qor
