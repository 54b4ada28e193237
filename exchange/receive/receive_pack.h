// The receiving side of a push: the program that a pushing client starts
// on the repository it pushes to (receive-pack).
//
// It advertises the references with its capability words, reads the
// client's update commands (every name is checked against the reference
// name rules as it is read, so neither a hook nor the reference store ever
// sees a bad one), takes in the pack (unpacked into loose objects when it
// is small, else kept as an indexed pack; objects are checked strictly
// unless the configuration turns that off), checks that the history of
// every new id is complete, runs the hooks before, per reference and after
// the push, applies the deny settings, moves the references one by one
// under their own locks and sends the status report. Messages go to
// standard error, or into the side band's progress stream when the client
// asked for the side band. Requires the packet lines and the side band,
// the reference store and updates, the object store and the program's own
// commands (unpack-objects, index-pack, rev-list, read-tree, gc).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "objects/hash/content_id.h"
#include "platform/platform.h"

// Capability words of this side; a client asks for one by appending a
// blank and the word to its first command.
extern const char recv_cap_status_report[];
extern const char recv_cap_delete[];
// Words of the status report: its first line is recv_report_unpack, a
// blank and "ok" or the unpacking error; then one line per command,
// "ok <name>" or recv_report_failed, a blank, the name, a blank and the
// reason.
extern const char recv_report_unpack[];
extern const char recv_report_failed[];
// The name carrying the capabilities when there is no reference at all.
extern const char recv_no_refs_name[];

// Treatments of the deny settings.
constexpr int recv_deny_unset = 0;
constexpr int recv_deny_ignore = 1;
constexpr int recv_deny_warn = 2;
constexpr int recv_deny_refuse = 3;
constexpr int recv_deny_detach = 4;      // the checked-out branch only
constexpr int recv_deny_update_tree = 5; // the checked-out branch only

struct recv_cmd {
    std::string name;
    content_id old_id;
    content_id new_id;
    const char *error = nullptr; // null while the command is good; a fixed text
    bool skip = false;           // an aliased update that the target's command does
};

struct recv_settings {
    int deny_deletes = 0;
    int deny_non_fast_forwards = 0;
    int unpack_limit = -1;
    int transfer_unpack_limit = -1;
    int check_objects = 1;
    int deny_current_branch = recv_deny_unset;
    int deny_delete_current = recv_deny_unset;
    int offset_delta = 1;
    int update_server_info = 0;
    int auto_gc = 1;
};

struct recv_session {
    recv_settings settings;
    std::vector<recv_cmd> commands;
    bool report = false;
    size_t band = 0; // side-band packet size, 0 without side band
    int unpack_limit = 100;
};

// The treatment a deny setting's value selects: 1 ignore, 2 warn, 3
// refuse, 4 and 5 (for the checked-out branch) detach or bring the work
// tree along; other values read as booleans (true refuses). -1 for a value
// that is none of these.
int recv_parse_deny_mode(const char *key, const char *value);

// Messages to the pushing user: on the side band's progress stream when
// it is on, else on standard error. Each is one line.
void recv_error(const recv_session *session, const char *format, ...)
    VOK_PRINTF(2, 3);
void recv_warning(const recv_session *session, const char *format, ...)
    VOK_PRINTF(2, 3);

// Copies what arrives on fd to the side band's progress stream until the
// end, then closes fd.
int recv_copy_to_band(const recv_session *session, int fd);

// Reads the update commands up to the flush packet; a malformed line and a
// name outside the top namespace or against the name rules are fatal.
void recv_read_commands(recv_session *session, int fd);

// Executes the commands after the pack is in: the before-receive hook, the
// aliased updates, then each command's checks and update.
void recv_execute_commands(recv_session *session);
// The hooks and actions after the report.
void recv_after_push(recv_session *session);

// Error texts of every command when the pack was not taken in, and of a
// command whose new history is not all here.
extern const char recv_unpack_failed_text[];
extern const char recv_incomplete_text[];

// The config_fn of this side; data is the recv_session.
int recv_read_settings(const char *key, const char *value, void *data);
// Sends the reference advertisement with the capabilities and a flush.
void recv_advertise(const recv_session *session);
// Takes in the pack from standard input: null, or the reason it was not
// taken. A kept pack's lock file path is stored in *lock_path.
const char *recv_take_pack(recv_session *session, std::string *lock_path);
// Sends the status report with the unpack status (null: success).
void recv_send_report(const recv_session *session, const char *unpack_status);
