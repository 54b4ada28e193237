/*
 * Serves the receiving end of a push: it enters the repository, advertises its references, reads
 * the commands, takes the pack, checks the history of new ids, executes the commands and reports
 * the outcome. One recv_session runs through these steps and carries the settings, the commands
 * and the error of each. The settings are read into it before the first exchange, and errors are
 * set before recv_execute_commands gets the list.
 */
#include "exchange/commands/receive_pack.h"

#include <cstring>
#include <string>

#include "base/config/config.h"
#include "base/env/exec_path.h"
#include "base/files/io.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "exchange/ids/history_check.h"
#include "exchange/pkt_line.h"
#include "exchange/receive/receive_pack.h"
#include "objects/commit/shallow.h"

namespace {

const char usage_text[] = "vok receive-pack [--advertise-refs] [--stateless-rpc] <directory>";
const char advertise_only_option[] = "--advertise-refs";
const char stateless_option[] = "--stateless-rpc";

} // namespace

int recv_pack_command(int argc, const char **argv, const char *prefix)
{
    (void)prefix;
    bool advertise_only = false;
    bool stateless = false;
    const char *directory = nullptr;
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (!options_done && !strcmp(arg, "--")) {
            // What follows is the directory, whatever it looks like.
            options_done = true;
            continue;
        }
        if (!options_done && arg[0] == '-') {
            if (!strcmp(arg, advertise_only_option))
                advertise_only = true;
            else if (!strcmp(arg, stateless_option))
                stateless = true;
            else
                usage_exit(usage_text);
            continue;
        }
        if (directory)
            usage_exit(usage_text);
        directory = arg;
    }
    if (!directory)
        usage_exit(usage_text);

    exec_setup_search_path();
    // Comes before the shallow check and the settings, which both concern the repository entered
    // here.
    if (!repo_enter_path(directory, 0))
        fatal_exit("'%s' does not appear to be a repository", directory);
    if (shallow_load_file() == 1)
        fatal_exit("attempt to push into a shallow repository");

    recv_session session;
    cfg_read_all(recv_read_settings, &session);
    // A negative limit means not set, and the receiving side's own limit wins: 50 and 200 give 50,
    // -1 and 200 give 200. With both negative the session keeps the limit it started with; 0
    // counts as set.
    if (session.settings.unpack_limit >= 0)
        session.unpack_limit = session.settings.unpack_limit;
    else if (session.settings.transfer_unpack_limit >= 0)
        session.unpack_limit = session.settings.transfer_unpack_limit;

    // A plain run advertises and carries on, --advertise-refs stops after advertising, and
    // --stateless-rpc alone goes straight to the commands. With both options it advertises and
    // ends.
    if (advertise_only || !stateless) {
        recv_advertise(&session);
        if (advertise_only)
            return 0;
    }

    recv_read_commands(&session, 0);
    if (!session.commands.empty()) {
        bool any_new = false;
        for (const recv_cmd &command : session.commands)
            any_new = any_new || !content_id_is_null(command.new_id);
        const char *unpack_status = nullptr;
        std::string lock_path;
        // Deletions have a null new id, so a push made up of deletions alone skips this step.
        if (any_new)
            unpack_status = recv_take_pack(&session, &lock_path);
        // A failed unpack marks each command and skips execution, so no reference is moved, while
        // the report can still say why.
        if (unpack_status) {
            for (recv_cmd &command : session.commands)
                command.error = recv_unpack_failed_text;
        } else {
            // Before any hook runs or reference moves: a new id whose
            // history is not all here would make missing objects
            // reachable.
            for (recv_cmd &command : session.commands) {
                if (content_id_is_null(command.new_id) || ids_history_complete(&command.new_id, 1))
                    continue;
                // Only this command is marked; the others stay eligible when recv_execute_commands
                // receives the whole list.
                recv_error(&session, "%s: history of %s is incomplete", command.name.c_str(),
                           hex_from_content_id(command.new_id));
                command.error = recv_incomplete_text;
            }
            recv_execute_commands(&session);
        }
        // Removed only after the commands have run, so the lock file stays in place until the
        // references have had their chance to reach the new objects.
        if (!lock_path.empty())
            io_unlink_reporting(lock_path.c_str());
        if (session.report)
            recv_send_report(&session, unpack_status);
        recv_after_push(&session);
    }
    // The closing flush depends on the band alone, so it is sent even when no commands came.
    if (session.band)
        pkt_write_flush(1);
    return 0;
}
