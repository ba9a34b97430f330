#include "diagnostics/TelemetryLineTriage.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

class QuickLineScan
{
public:
    enum class Verdict { Skip, Read };

    static Verdict triage(const char *begin, const char *end, bool wantsVersions)
    {
        QuickLineScan scan(begin, end);
        if (!scan.object())
            return Verdict::Read;
        scan.whitespace();
        if (scan.m_position != scan.m_end || scan.m_severityCount > 1 || scan.m_eventCount > 1)
            return Verdict::Read;
        if (wantsVersions && scan.m_hasVersionKey)
            return Verdict::Read;
        if (scan.m_event == std::string_view("process.memory.sample"))
            return Verdict::Read;
        const std::string_view severity = scan.m_severity;
        for (const char *reported : {"warning", "error", "critical"}) {
            const std::string_view name(reported);
            if (severity.size() == name.size()
                && std::equal(severity.begin(), severity.end(), name.begin(),
                              [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a + 32) : a) == b; }))
                return Verdict::Read;
        }
        return Verdict::Skip;
    }

private:
    static constexpr int maximumDepth = 32;
    static constexpr qsizetype maximumNumberLength = 20;

    QuickLineScan(const char *begin, const char *end)
        : m_position(begin)
        , m_end(end)
    {
    }

    void whitespace()
    {
        while (m_position != m_end
               && (*m_position == ' ' || *m_position == '\t' || *m_position == '\n' || *m_position == '\r'))
            ++m_position;
    }

    bool take(char c)
    {
        whitespace();
        if (m_position == m_end || *m_position != c)
            return false;
        ++m_position;
        return true;
    }

    // A string of printable ASCII; text receives its raw contents, and
    // escaped tells whether it held a backslash ("\u" is left to Qt).
    bool string(std::string_view &text, bool &escaped)
    {
        if (!take('"'))
            return false;
        const char *start = m_position;
        escaped = false;
        while (m_position != m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_position);
            if (c == '"') {
                text = std::string_view(start, size_t(m_position - start));
                ++m_position;
                return true;
            }
            if (c < 0x20 || c >= 0x7f)
                return false;
            if (c == '\\') {
                escaped = true;
                if (++m_position == m_end || !std::strchr("\"\\/bfnrt", *m_position))
                    return false;
            }
            ++m_position;
        }
        return false;
    }

    bool number()
    {
        const char *start = m_position;
        if (m_position != m_end && *m_position == '-')
            ++m_position;
        if (m_position == m_end || *m_position < '0' || *m_position > '9')
            return false;
        if (*m_position == '0')
            ++m_position;
        else
            while (m_position != m_end && *m_position >= '0' && *m_position <= '9')
                ++m_position;
        if (m_position != m_end && *m_position == '.') {
            ++m_position;
            if (m_position == m_end || *m_position < '0' || *m_position > '9')
                return false;
            while (m_position != m_end && *m_position >= '0' && *m_position <= '9')
                ++m_position;
        }
        return m_position - start <= maximumNumberLength;
    }

    bool literal(std::string_view word)
    {
        if (size_t(m_end - m_position) < word.size() || std::string_view(m_position, word.size()) != word)
            return false;
        m_position += word.size();
        return true;
    }

    bool value(int depth)
    {
        whitespace();
        if (m_position == m_end || depth > maximumDepth)
            return false;
        switch (*m_position) {
        case '"': {
            std::string_view text;
            bool escaped = false;
            return string(text, escaped);
        }
        case '{':
            return members(depth + 1, nullptr);
        case '[':
            ++m_position;
            if (take(']'))
                return true;
            do {
                if (!value(depth + 1))
                    return false;
            } while (take(','));
            return take(']');
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    bool object() { return members(0, this); }

    // An object; at the top level (top set) the keys of interest are noted.
    bool members(int depth, QuickLineScan *top)
    {
        if (!take('{'))
            return false;
        if (take('}'))
            return true;
        do {
            std::string_view key;
            bool keyEscaped = false;
            if (!string(key, keyEscaped) || keyEscaped || !take(':'))
                return false;
            whitespace();
            if (top && (key == "severity" || key == "event") && m_position != m_end && *m_position == '"') {
                std::string_view text;
                bool escaped = false;
                if (!string(text, escaped) || escaped)
                    return false;
                if (key == "severity") {
                    ++m_severityCount;
                    m_severity = text;
                } else {
                    ++m_eventCount;
                    m_event = text;
                }
                continue;
            }
            if (top) {
                if (key == "severity")
                    ++m_severityCount;
                else if (key == "event")
                    ++m_eventCount;
                else if (key == "sdk_version" || key == "build_id")
                    m_hasVersionKey = true;
            }
            if (!value(depth))
                return false;
        } while (take(','));
        return take('}');
    }

    const char *m_position;
    const char *m_end;
    std::string_view m_severity;
    std::string_view m_event;
    int m_severityCount = 0;
    int m_eventCount = 0;
    bool m_hasVersionKey = false;
};

} // namespace

bool canSkipTelemetryLine(const char *begin, const char *end, bool wantsVersions)
{
    return QuickLineScan::triage(begin, end, wantsVersions) == QuickLineScan::Verdict::Skip;
}
