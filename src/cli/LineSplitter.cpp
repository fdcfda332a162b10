#include "LineSplitter.h"

#include <cstring>
#include <utility>

namespace nerit::cli {

// In one pass over the encoded bytes, from one carriage return to the next.
QByteArray PrintedText(const QString &text)
{
    QByteArray bytes = text.toLocal8Bit();
    char *const begin = bytes.data();
    const char *from = begin;
    const char *const end = begin + bytes.size();
    char *to = begin;
    while (from < end) {
        const auto *found =
            static_cast<const char *>(std::memchr(from, '\r', std::size_t(end - from)));
        const char *const stop = found != nullptr ? found : end;
        std::memmove(to, from, std::size_t(stop - from));
        to += stop - from;
        if (found == nullptr)
            break;
        *to++ = '\n';
        from = found + 1;
        if (from < end && *from == '\n')
            ++from;
    }
    bytes.truncate(to - begin);
    return bytes;
}

QStringList LineSplitter::Take(const QString &text)
{
    QStringList lines;
    const QStringView view(text);
    const qsizetype size = view.size();
    qsizetype start = 0;
    if (afterReturn_ && size > 0) {
        // The line feed of a carriage return that ended the line before.
        if (view.front() == u'\n')
            start = 1;
        afterReturn_ = false;
    }
    // Each kind of line end is looked for once from where the last one was found, not
    // character by character.
    qsizetype nextReturn = view.indexOf(u'\r', start);
    qsizetype nextFeed = view.indexOf(u'\n', start);
    while (nextReturn >= 0 || nextFeed >= 0) {
        const bool isReturn = nextFeed < 0 || (nextReturn >= 0 && nextReturn < nextFeed);
        const qsizetype end = isReturn ? nextReturn : nextFeed;
        const QStringView line = view.sliced(start, end - start);
        if (pending_.isEmpty()) {
            lines.append(line.toString());
        } else {
            pending_ += line;
            lines.append(std::exchange(pending_, QString()));
        }
        start = end + 1;
        if (isReturn && start == size)
            afterReturn_ = true;
        else if (isReturn && view[start] == u'\n')
            ++start;
        if (nextReturn >= 0 && nextReturn < start)
            nextReturn = view.indexOf(u'\r', start);
        if (nextFeed >= 0 && nextFeed < start)
            nextFeed = view.indexOf(u'\n', start);
    }
    pending_ += view.sliced(start);
    return lines;
}

QString LineSplitter::TakeRest()
{
    afterReturn_ = false;
    return std::exchange(pending_, QString());
}

} // namespace nerit::cli
