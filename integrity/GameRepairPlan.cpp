/*
 * Serializes the launcher's part of a repair plan and names the files and the folder that make up
 * a plan directory.
 */
#include "integrity/GameRepairPlan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

QByteArray GameRepairPlan::toJson() const
{
    // QJsonObject sorts its keys whatever their order here, while the "files" array keeps the
    // staging order.
    const QJsonObject plan{
        {u"channel"_s, channel},
        {u"files"_s, QJsonArray::fromStringList(files)},
        {u"gameId"_s, gameId},
        {u"generation"_s, generation},
        {u"installationRoot"_s, installationRoot},
        {u"manifestId"_s, manifestId},
        {u"schemaVersion"_s, 1},
    };
    return QJsonDocument(plan).toJson(QJsonDocument::Compact);
}

QString GameRepairPlan::fileName()
{
    return u"plan.json"_s;
}

QString GameRepairPlan::manifestFileName()
{
    return u"manifest.envelope.json"_s;
}

QString GameRepairPlan::filesDirectoryName()
{
    return u"files"_s;
}
