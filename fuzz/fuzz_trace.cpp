// What "nft -a monitor" prints while diagnose's requests are out, as the kernel or another
// program's rules may shape it; read by the trace reader, which decides what dropped a reply.
#include "Trace.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte says where the pipe cut the rest into two reads.
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1,
                           static_cast<qsizetype>(size - 1));
    const qsizetype cut = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);
    const QString own = QStringLiteral("vastrel_nerit_trace_7");

    nerit::diagnosis::TraceReader whole(own);
    whole.Add(bytes);
    nerit::diagnosis::TraceReader pieces(own);
    pieces.Add(bytes.left(cut));
    pieces.Add(bytes.mid(cut));
    // Where a read ends must not change what was seen.
    const auto replies = whole.Replies();
    if (!(replies == pieces.Replies()) || whole.TableAdded() != pieces.TableAdded() ||
        whole.TableDeleted() != pieces.TableDeleted())
        std::abort();
    // Every reply counted was on a line of its own.
    long long counted = 0;
    for (const auto &seen : replies) {
        if (seen.count < 1)
            std::abort();
        counted += seen.count;
    }
    if (counted > bytes.count('\n'))
        std::abort();
    return 0;
}
