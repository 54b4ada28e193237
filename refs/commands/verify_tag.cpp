// The verify-tag command.
#include "refs/commands/verify_tag.h"

#include <cstdlib>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/report/report.h"
#include "objects/store/object_store.h"
#include "refs/revision/revision.h"
#include "refs/tags/tag_sign.h"
#include "refs/tags/tag_verify.h"

namespace {

// Checks the signatures of the tags named on the command line. tag_verify_command reads the
// signing configuration first, then hands the names one by one to verify_one, which resolves a
// name, insists on a tag object, and passes its text to the signature check.
const char *const verify_tag_usage[] = {
    "vok verify-tag [-v | --verbose] <tag>...",
    nullptr,
};

int verify_one(const char *name, int verbose)
{
    content_id id;
    if (revname_to_id(name, &id))
        return report_error("no tag named '%s'", name);
    int type = odb_object_type(id, nullptr);
    // The type is looked up before the content is read, so an object of another kind is rejected
    // without loading it. A type of 0 or less has no word and is reported as missing.
    if (type != obj_type_tag)
        return report_error("%s is a %s, not a tag: there is no signature to verify", name,
                            type > 0 ? odb_type_word(type) : "missing object");
    unsigned long size;
    void *text = odb_read_object(id, &type, &size, nullptr);
    if (!text)
        return report_error("cannot read the tag %s", name);
    int status = tag_verify_signature_external(name, static_cast<const char *>(text), size, verbose);
    free(text);
    return status ? -1 : 0;
}

} // namespace

int tag_verify_command(int argc, const char **argv, const char *prefix)
{
    int verbose = 0;
    const opt_desc options[] = {
        opt_entry_bool('v', "verbose", &verbose, "print the signed part of each tag"),
        opt_entry_end(),
    };
    cfg_read_all(tag_signing_config, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, verify_tag_usage, 0);
    if (argc < 1)
        opt_usage_exit(verify_tag_usage, options);

    int result = 0;
    // A failed tag sets the exit status to 1, but the remaining names are still checked.
    for (int i = 0; i < argc; i++)
        if (verify_one(argv[i], verbose))
            result = 1;
    return result;
}
