#pragma once

// A file layer under SQLite for the event store's writing connection: the write-ahead log's
// frames of one transaction reach the file in one write, when the transaction's commit frame is
// written, instead of two writes per frame (a 24-byte header and its page). Every other call on
// the log, and every write that is not part of a frame in order, writes what was gathered first,
// so the files are byte for byte those SQLite writes without it, and no other connection can see
// a committed frame before it is in the file (the log's index names a commit only after its
// commit frame's write has returned).

namespace qvx::gathered_log {

// The name to open a connection with (sqlite3_open_v2's last argument); the layer is registered,
// over the process's default file layer, on the first call. Null when it could not be
// registered: the connection then opens with the default layer.
const char* vfsName();

}  // namespace qvx::gathered_log
