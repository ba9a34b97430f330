#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The helper's command line as the launcher builds it: an option is an
// argument equal to its name, and its value the argument right after its
// first occurrence (empty when absent or last). Values are taken unchanged,
// even when they look like options.
class HelperCommandLine
{
public:
    explicit HelperCommandLine(QStringList arguments) : m_arguments(std::move(arguments)) {}

    const QStringList &arguments() const { return m_arguments; }
    bool has(const QString &option) const;
    QString value(const QString &option) const;

    // "--parent-pid" as an unsigned 32-bit decimal number.
    static std::optional<quint32> parseProcessId(const QString &text);

private:
    QStringList m_arguments;
};
