#include "helper/HelperCommandLine.h"

#include <limits>

bool HelperCommandLine::has(const QString &option) const
{
    // The first element is the program path, never an option.
    return m_arguments.indexOf(option, 1) >= 1;
}

QString HelperCommandLine::value(const QString &option) const
{
    const qsizetype index = m_arguments.indexOf(option, 1);
    if (index < 1 || index + 1 >= m_arguments.size())
        return QString();
    return m_arguments.at(index + 1);
}

std::optional<quint32> HelperCommandLine::parseProcessId(const QString &text)
{
    // toULong is 64 bits wide here; a process id of the launcher is 32.
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    if (!ok || value > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return quint32(value);
}
