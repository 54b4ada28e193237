// Writing a blob out to a temporary file.
#include "objects/commands/unpack_file.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

namespace {

// Resolves its one argument to an object id, reads that object whole into memory and copies the
// bytes to a new file, whose name is printed only once writing and closing have succeeded.
const char unpack_file_usage[] = "vok unpack-file <blob>";

} // namespace

int blob_to_temp_file_command(int argc, const char **argv, const char *prefix)
{
    (void)prefix;
    if (argc != 2 || !strcmp(argv[1], "-h"))
        usage_exit(unpack_file_usage);
    content_id id;
    if (revname_to_id(argv[1], &id))
        fatal_exit("Not a valid object name %s", argv[1]);
    cfg_read_all(cfg_default_handler, nullptr);

    int type = 0;
    unsigned long size = 0;
    void *data = odb_read_object(id, &type, &size, nullptr);
    // A name that resolves to a commit, tree or tag is refused here, before any file is created.
    if (!data || type != obj_type_blob)
        fatal_exit("unable to read blob object %s", hex_from_content_id(id));
    // Must be a writable array: the X's are replaced in place.
    char path[] = ".merge_file_XXXXXX";
    int fd = temp_make_mode_or_fail(path, 0600);
    if (io_write_full(fd, data, size) < 0)
        fatal_errno_exit("unable to write temp-file");
    free(data);
    // Closing can report a delayed write error, so it is checked before the name is given out.
    if (close(fd))
        fatal_errno_exit("unable to close temp-file");
    out_printf("%s\n", path);
    return 0;
}
