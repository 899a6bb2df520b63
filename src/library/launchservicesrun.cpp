#include "runprogram.h"

#include "base/bashquote.h"

namespace tolvan {

QString launchServicesRunScript(const QString& openProgram)
{
    const QString open = QLatin1Char('"') + quoteForBash(openProgram) + QLatin1Char('"');
    // The FIFO's reader starts first; the script then holds a writer of its own until open
    // returns, so the reader sees the end even when the app never opened the FIFO (it could
    // not be started), and not before the app and whatever it left running have closed it.
    return QStringLiteral(
        "bundle=$1\n"
        "shift\n"
        "if [ $# -gt 0 ]; then set -- --args \"$@\"; fi\n"
        "if ! dir=$(mktemp -d \"${TMPDIR:-/tmp}/tolvan-run.XXXXXX\") || ! mkfifo \"$dir/output\"; then\n"
        "  echo \"tolvan-run: no pipe for the output, so it is not kept; the app is opened unwatched\"\n"
        "  if [ -n \"$dir\" ]; then rm -rf \"$dir\"; fi\n"
        "  exec OPEN -n \"$bundle\" \"$@\"\n"
        "fi\n"
        "trap 'rm -rf \"$dir\"' EXIT\n"
        "cat \"$dir/output\" &\n"
        "reader=$!\n"
        "exec 3>\"$dir/output\"\n"
        "OPEN -W -n --stdout \"$dir/output\" --stderr \"$dir/output\" \"$bundle\" \"$@\" 3>&-\n"
        "status=$?\n"
        "exec 3>&-\n"
        "wait \"$reader\"\n"
        "exit \"$status\"\n")
        .replace(QStringLiteral("OPEN"), open);
}

} // namespace tolvan
