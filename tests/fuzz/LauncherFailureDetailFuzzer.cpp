// Feeds arbitrary text, as the detail of a failed launcher operation (error
// strings that carry URLs, paths, ids and addresses), to the redaction that
// runs before it leaves the machine: what comes out is short, one line of
// simplified text without control characters and without half of a
// surrogate pair, and holds no home folder, no e-mail address, no GUID and
// no URL whose user information, query or fragment survived.
// The bytes are read as UTF-8, so the text given holds no half pair either.

#include <QByteArray>
#include <QDir>
#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/DiagnosticsDocument.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype maximumLength = 900;
const QString redacted = u"<redacted>"_s;

void check(bool condition, const char *what, const QString &detail, const QString &result)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\ndetail: %s\nresult: %s\n", what, qPrintable(detail), qPrintable(result));
        std::abort();
    }
}

// A home folder the fuzzer can find in its inputs.
const QString &home()
{
    static const QString path = [] {
        qputenv("HOME", "/home/ayla");
        return QDir::homePath();
    }();
    return path;
}

bool holdsControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// Every "scheme://" URL, up to the next white space: at most a redacted
// user information before one "@", and after the first "?" or "#" nothing
// but redacted parts. The home folder is put back first: its stand-in has
// taken the "/" that began a path. An e-mail address redacted afterwards
// may have taken "/", "?", "#" and "@" out of a URL too: no URL can be
// told apart then.
bool urlsRedacted(QString text)
{
    if (text.contains(u"<redacted-email>"_s))
        return true;
    text.replace(u"%USERPROFILE%"_s, home());
    static const QRegularExpression scheme(u"[A-Za-z][A-Za-z0-9+.-]*://"_s);
    qsizetype position = 0;
    QRegularExpressionMatchIterator it = scheme.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() < position)
            continue;
        qsizetype end = match.capturedEnd();
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QString url = text.mid(match.capturedEnd(), end - match.capturedEnd());
        position = end;

        qsizetype authorityEnd = 0;
        while (authorityEnd < url.size() && url.at(authorityEnd) != u'/' && url.at(authorityEnd) != u'?'
               && url.at(authorityEnd) != u'#')
            ++authorityEnd;
        const QString authority = url.left(authorityEnd);
        if (authority.contains(u'@') && (authority.count(u'@') != 1 || !authority.startsWith(redacted + u'@')))
            return false;
        const QString rest = url.mid(authorityEnd);
        const qsizetype hidden = rest.indexOf(QRegularExpression(u"[?#]"_s));
        if (hidden >= 0) {
            const QString tail = rest.mid(hidden + 1);
            if (tail != redacted && tail != redacted + u'#' + redacted)
                return false;
            if (rest.at(hidden) == u'#' && tail != redacted)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString &homePath = home();
    const QString detail = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString result = redactDetail(detail);

    check(result.size() <= maximumLength, "length", detail, result);
    check(result.isValidUtf16(), "split surrogate pair", detail, result);
    // A cut at the length limit, one unit short when it would part a
    // surrogate pair, may end on a space.
    const bool mayBeCut = result.size() >= maximumLength - 1;
    check(!holdsControlCharacter(result), "control character", detail, result);
    check(result.simplified() == (mayBeCut ? result.trimmed() : result), "simplified", detail, result);
    QString backslashed = homePath;
    backslashed.replace(u'/', u'\\');
    check(!result.contains(homePath, Qt::CaseInsensitive) && !result.contains(backslashed, Qt::CaseInsensitive),
          "home folder", detail, result);

    static const QRegularExpression address(uR"([\w.!#$%&'*+/=?^`{|}~-]+@[\w-]+(?:\.[\w-]+)+)"_s,
                                            QRegularExpression::UseUnicodePropertiesOption);
    check(!address.match(result).hasMatch(), "e-mail address", detail, result);

    // The cut may also leave the start of a longer hex run that looks like a
    // GUID, or cut a URL's redacted part short.
    if (!mayBeCut) {
        static const QRegularExpression guid(
            uR"(\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)"_s);
        check(!guid.match(result).hasMatch(), "GUID", detail, result);
        check(urlsRedacted(result), "URL", detail, result);
    }
    return 0;
}
