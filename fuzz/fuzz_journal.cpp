// The journal of apply as a run that died, a full disk or a hand edit left it: read back as
// evidence of what was carried out, so a wrong entry would skip a module that needs a change.
#include "Journal.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::vector<nerit::CarriedOut> entries = nerit::ReadJournal(bytes);
    // Only whole lines count: what follows the last line end was never finished.
    if (qsizetype(entries.size()) > bytes.count('\n'))
        std::abort();
    for (const nerit::CarriedOut &entry : entries) {
        // An entry written back as apply writes it reads as the same entry.
        const QByteArray line = (entry.when.toString(Qt::ISODateWithMs) + QStringLiteral("  ") +
                                 nerit::VerifiedEntry(entry.line, entry.mac, entry.values))
                                    .toUtf8() +
                                '\n';
        const std::vector<nerit::CarriedOut> again = nerit::ReadJournal(line);
        if (again.size() != 1 || !(again.front() == entry))
            std::abort();
    }
    return 0;
}
