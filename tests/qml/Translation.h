#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTranslator>

// The launcher's catalogue for `language` while it lives: "fr" installs the
// French one, any other language keeps the source texts.
class Translation
{
public:
    explicit Translation(const QString &language)
    {
        if (language == QLatin1String("fr"))
            m_ready = m_translator.load(QStringLiteral(":/i18n/tarnwick_fr.qm"))
                && QCoreApplication::installTranslator(&m_translator);
        else
            m_ready = true;
    }
    ~Translation() { QCoreApplication::removeTranslator(&m_translator); }

    bool isReady() const { return m_ready; }

private:
    QTranslator m_translator;
    bool m_ready = false;
};
