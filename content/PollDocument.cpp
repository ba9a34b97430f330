/*
 * Turns a polls reply into polls whose ids, options and choice limits agree with each other, and
 * checks the answer to a submitted response. parse() checks the envelope and gives each entry to
 * readPoll(), which relies on readOptions() for the choices. A fault in a part needed for
 * answering drops the whole poll, whereas overlong descriptions and feedback prompts are only cut.
 */
#include "content/PollDocument.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include "content/ContentJson.h"

using namespace Qt::StringLiterals;

namespace {

// One bad option or repeated id fails the whole list; equal labels under different ids are
// allowed. After a failure, options may still hold the entries read so far, which is harmless
// because parse() discards that poll.
bool readOptions(const QJsonArray &entries, QList<LauncherPollOption> &options)
{
    QSet<QString> seen;
    for (const QJsonValue value : entries) {
        if (!value.isObject())
            return false;
        const QJsonObject entry = value.toObject();
        LauncherPollOption option{ContentJson::text(entry, u"id"_s), ContentJson::trimmedText(entry, u"label"_s)};
        if (!ContentJson::isContentId(option.id) || option.label.isEmpty() || option.label.size() > 240
            || seen.contains(option.id))
            return false;
        seen.insert(option.id);
        options.append(option);
    }
    return true;
}

bool readPoll(const QJsonObject &entry, LauncherPoll &poll)
{
    poll.id = ContentJson::text(entry, u"id"_s);
    poll.question = ContentJson::trimmedText(entry, u"question"_s);
    poll.selectionMode = ContentJson::text(entry, u"selectionMode"_s);
    // The fallback -1 lies outside the valid range: a missing minimum fails the check against 1,
    // and a missing maximum is below any valid minimum.
    poll.minimumChoices = ContentJson::integer32(entry, u"minimumChoices"_s, -1);
    poll.maximumChoices = ContentJson::integer32(entry, u"maximumChoices"_s, -1);
    const QJsonValue optionsValue = entry.value("options"_L1);
    const QJsonArray options = optionsValue.isArray() ? optionsValue.toArray() : QJsonArray();
    const bool single = poll.selectionMode == "single"_L1;
    // The limits must satisfy 1 <= minimum <= maximum <= number of options. With four options,
    // "multiple" may ask for 2 to 3 choices but not 2 to 5; "single" must state exactly 1 and 1.
    if (!ContentJson::isContentId(poll.id) || poll.question.isEmpty() || poll.question.size() > 300
        || (!single && poll.selectionMode != "multiple"_L1) || options.size() < PollDocument::minimumOptions
        || options.size() > PollDocument::maximumOptions || poll.minimumChoices < 1
        || poll.minimumChoices > poll.maximumChoices || poll.maximumChoices > options.size()
        || (single && (poll.minimumChoices != 1 || poll.maximumChoices != 1)))
        return false;
    if (!readOptions(options, poll.options))
        return false;
    poll.gameId = ContentJson::text(entry, u"gameId"_s);
    poll.description = ContentJson::firstCharacters(ContentJson::trimmedText(entry, u"description"_s), 2000);
    poll.allowFeedback = ContentJson::flag(entry, u"allowFeedback"_s);
    poll.feedbackPrompt = ContentJson::firstCharacters(ContentJson::trimmedText(entry, u"feedbackPrompt"_s), 160);
    const QDateTime closesAt = QDateTime::fromString(ContentJson::text(entry, u"closesAt"_s), Qt::ISODate);
    // A missing or unreadable closing time does not cost the poll its place.
    if (closesAt.isValid())
        poll.closesAt = closesAt.toLocalTime().toString(u"dd/MM/yyyy HH:mm"_s);
    poll.answered = ContentJson::flag(entry, u"answered"_s);
    return true;
}

} // namespace

bool PollDocument::parse(const QByteArray &body, QList<LauncherPoll> &polls)
{
    QJsonObject document;
    if (!ContentJson::parseObject(body, document) || !ContentJson::hasSchemaVersion1(document)
        || !document.value("items"_L1).isArray())
        return false;
    // A refused document returns before this and leaves the caller's list untouched.
    polls.clear();
    const QJsonArray entries = document.value("items"_L1).toArray();
    for (const QJsonValue value : entries) {
        // Counts accepted polls, so rejected entries do not use up the limit.
        if (polls.size() >= maximumPolls)
            break;
        if (!value.isObject())
            continue;
        LauncherPoll poll;
        if (readPoll(value.toObject(), poll))
            polls.append(poll);
    }
    return true;
}

bool PollDocument::isAcceptedResponse(const QByteArray &body, const QString &pollId)
{
    QJsonObject document;
    // Only a JSON true counts as acceptance, not 1 or "true", and an acceptance that names another
    // poll is refused.
    return ContentJson::parseObject(body, document) && ContentJson::hasSchemaVersion1(document)
        && document.value("accepted"_L1).isBool() && document.value("accepted"_L1).toBool()
        && ContentJson::text(document, u"pollId"_s) == pollId;
}
