/*
 * Plays the news, poll and market parts of the backend from fixed content in English and French.
 * The constructor draws the pictures, serves them under paths it remembers, and registers a
 * handler for each kind of request. Handlers build their JSON anew for every request, because the
 * language comes from the query and the poll and market answers also depend on the player. What
 * players do, namely poll answers, coin balances and placed orders, is held in members and so is
 * gone when the object is. Orders pass through a layer that replays earlier answers before any
 * coins are spent.
 */
#include "SampleContent.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

#include "SampleArtwork.h"

using namespace Qt::StringLiterals;

namespace {

// Must equal the id that SampleBackend.cpp puts in the configuration. News, poll and market
// requests for another game get empty lists, and an order for one is refused.
const QString gameId = u"varnoke-2006"_s;
const QString headingColour = u"#FEEC9A"_s;
const QString festivalPage = u"https://halvern.test/events/ember-lantern-festival"_s;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// French when the locale's language is "fr" ("fr", "fr-FR", "fr-CA"...).
bool wantsFrench(const BackendDouble::Request &request)
{
    // Lower-casing first lets "FR-ca" count as French. The hyphen in the prefix test keeps out
    // longer codes that merely begin with the same letters, such as "fry". An empty locale gives
    // English.
    const QString locale = request.queryValue(u"locale"_s).toLower();
    return locale == u"fr"_s || locale.startsWith(u"fr-"_s);
}

// Every text the sample shows, in the request's language.
struct Words
{
    bool french;
    // Ids and URLs do not pass through here, so they are the same in both languages and an answer
    // given in one is valid in the other.
    QString operator()(const QString &english, const QString &frenchText) const
    {
        return french ? frenchText : english;
    }
};

QJsonObject span(const QString &text)
{
    return QJsonObject{{u"text"_s, text}};
}

// style is itself the JSON key that is set to true: styled("x", "bold") gives {"bold": true,
// "text": "x"}. A misspelt style would therefore be sent as an unknown key and not fail here.
QJsonObject styled(const QString &text, const QString &style)
{
    QJsonObject object = span(text);
    object.insert(style, true);
    return object;
}

QJsonObject link(const QString &text, const QString &url)
{
    return QJsonObject{{u"text"_s, text}, {u"linkUrl"_s, url}};
}

QJsonObject paragraph(const QJsonArray &spans)
{
    return QJsonObject{{u"type"_s, u"paragraph"_s}, {u"spans"_s, spans}};
}

// The content has no heading type of its own: a heading is a paragraph with one bold, coloured
// span.
QJsonObject heading(const QString &text)
{
    return paragraph({QJsonObject{{u"text"_s, text}, {u"bold"_s, true}, {u"color"_s, headingColour}}});
}

QJsonObject picture(const QString &url, const QString &alt, const QString &caption)
{
    return QJsonObject{{u"type"_s, u"image"_s}, {u"imageUrl"_s, url}, {u"alt"_s, alt}, {u"caption"_s, caption}};
}

// pictures holds the URLs of one story in the order card, header, inline. The first two go in
// here; the caller places the third in content itself. value() yields an empty string for a
// missing entry instead of asserting.
QJsonObject story(const QString &id, const QString &publishedAt, const QStringList &pictures, const QString &title,
                  const QString &summary, const QJsonArray &content)
{
    return QJsonObject{{u"id"_s, id},
                       {u"title"_s, title},
                       {u"summary"_s, summary},
                       {u"publishedAt"_s, publishedAt},
                       {u"cardImageUrl"_s, pictures.value(0)},
                       {u"imageUrl"_s, pictures.value(1)},
                       {u"content"_s, content}};
}

// pictures has one list per story, in the order festival, vault, highlands. The constructor's loop
// over the stories fills it in that order, so changing one means changing the other, or the
// stories swap pictures.
QJsonArray stories(const Words &say, const QList<QStringList> &pictures)
{
    // Sentences are cut into spans wherever the style changes, and the spaces at the cuts belong
    // to the texts. "hand out " ends with one and " to every adventurer" starts with one; trimming
    // them would run words together around the bold part.
    QJsonObject festival = story(
        u"ember-lantern-festival"_s, u"2026-12-12T18:00:00Z"_s, pictures.value(0),
        say(u"The Ember Lantern Festival lights up Halvern"_s, u"La fête des lanternes de braise illumine Halvern"_s),
        say(u"Until 4 January, release lanterns over the Emberfall river and trade their ashes for festival rewards."_s,
            u"Jusqu’au 4 janvier, lâchez des lanternes sur la rivière d’Emberfall et échangez leurs cendres contre "
            "des récompenses de fête."_s),
        {heading(say(u"How the festival works"_s, u"Le déroulement de la fête"_s)),
         paragraph({span(say(u"Every evening at dusk, the lantern keepers of Emberfall hand out "_s,
                             u"Chaque soir au crépuscule, les gardiens des lanternes d’Emberfall distribuent "_s)),
                    styled(say(u"three paper lanterns"_s, u"trois lanternes de papier"_s), u"bold"_s),
                    span(say(u" to every adventurer. Light them on the river bank and follow them downstream: "
                             "each one that reaches the lake leaves a handful of ember ash."_s,
                             u" à chaque aventurier. Allumez-les sur la berge et suivez-les au fil de l’eau : "
                             "chacune qui atteint le lac laisse une poignée de cendres de braise."_s))}),
         picture(pictures.value(0).value(2),
                 say(u"Lanterns drifting down the Emberfall river at dusk"_s,
                     u"Des lanternes descendent la rivière d’Emberfall au crépuscule"_s),
                 say(u"The river at Emberfall on the first night of the festival."_s,
                     u"La rivière d’Emberfall lors de la première nuit de la fête."_s)),
         heading(say(u"Rewards"_s, u"Récompenses"_s)),
         paragraph({span(say(u"Trade your ash at the festival stall for the Ember Wings mount, dyes and a "
                             "new title. The full list is on the "_s,
                             u"Échangez vos cendres au stand de la fête contre la monture Ailes de braise, des "
                             "teintures et un nouveau titre. La liste complète est sur la "_s)),
                    link(say(u"festival page"_s, u"page de la fête"_s), festivalPage), span(u"."_s)})});
    // This is the one story with an action link, added afterwards because story() has no parameter
    // for it. It leads to the same page as the link in the text.
    festival.insert(u"actionUrl"_s, festivalPage);

    const QJsonObject vault = story(
        u"sunken-vault-opens"_s, u"2026-12-08T16:30:00Z"_s, pictures.value(1),
        say(u"The Sunken Vault opens its gate"_s, u"La Crypte engloutie ouvre ses portes"_s),
        say(u"A new dungeon for groups of four from level 40, with three bosses and the ember-forged armour set."_s,
            u"Un nouveau donjon pour des groupes de quatre dès le niveau 40, avec trois boss et l’armure forgée "
            "à la braise."_s),
        {heading(say(u"A gate under the lake"_s, u"Une porte sous le lac"_s)),
         paragraph({span(say(u"When the waters of Lake Varn fell this winter, an arch of old stone rose from the "
                             "mud. Behind it, the vault of the first smiths still glows."_s,
                             u"Quand les eaux du lac Varn ont baissé cet hiver, une arche de pierre ancienne est "
                             "sortie de la vase. Derrière elle, la crypte des premiers forgerons brille encore."_s))}),
         picture(pictures.value(1).value(2),
                 say(u"The glowing gate of the Sunken Vault"_s, u"La porte rougeoyante de la Crypte engloutie"_s),
                 say(u"The gate opens for groups of four; the vault resets every Wednesday."_s,
                     u"La porte s’ouvre aux groupes de quatre ; la crypte se réinitialise chaque mercredi."_s)),
         heading(say(u"Before you go"_s, u"Avant de partir"_s)),
         paragraph({span(say(u"Bring fire resistance: the Forge Warden "_s, u"Prévoyez une résistance au feu : "
                                                                           "le Gardien de la forge "_s)),
                    styled(say(u"reflects every third blow"_s, u"renvoie un coup sur trois"_s), u"italic"_s),
                    span(say(u". Healers will want a spare Healing Draught or two."_s,
                             u". Les soigneurs voudront une ou deux potions de soin d’avance."_s))})});

    const QJsonObject highlands = story(
        u"patch-0-9-frostwind"_s, u"2026-12-03T09:00:00Z"_s, pictures.value(2),
        say(u"Patch 0.9: the Frostwind Highlands"_s, u"Mise à jour 0.9 : les Hautes-Terres de Frostwind"_s),
        say(u"A new region with winter weather, a reworked ranger skill tree and sixty fixes."_s,
            u"Une nouvelle région sous la neige, l’arbre de compétences du rôdeur revu et soixante corrections."_s),
        {heading(say(u"New region"_s, u"Nouvelle région"_s)),
         paragraph({span(say(u"North of the pass, the Frostwind Highlands open for characters of level 30 and "
                             "above: twelve quests, two world bosses and nights lit by the aurora."_s,
                             u"Au nord du col, les Hautes-Terres de Frostwind s’ouvrent aux personnages de niveau "
                             "30 et plus : douze quêtes, deux boss de monde et des nuits éclairées par l’aurore."_s))}),
         picture(pictures.value(2).value(2),
                 say(u"Snowy peaks under the aurora"_s, u"Des sommets enneigés sous l’aurore"_s),
                 say(u"The Frostwind Highlands at night."_s, u"Les Hautes-Terres de Frostwind de nuit."_s)),
         heading(say(u"Class changes"_s, u"Changements de classes"_s)),
         paragraph({span(say(u"Rangers: "_s, u"Rôdeurs : "_s)),
                    styled(say(u"Volley needs three charges"_s, u"La Volée demande trois charges"_s), u"strike"_s),
                    span(say(u" Volley is ready at once and costs 20 focus. Warriors keep their shield bash "
                             "after a parry."_s,
                             u" La Volée est prête tout de suite et coûte 20 de concentration. Les guerriers "
                             "gardent leur coup de bouclier après une parade."_s))})});
    // Newest first, by the publishedAt values: 12, 8 and 3 December. Nothing sorts them later, so
    // a new story has to be put in its place by hand.
    return {festival, vault, highlands};
}

// Serves two callers: polls() sends the object to the launcher, and answerPoll() reads the option
// ids and the limits on choices back out of it. Changing an option or a limit here thus changes
// the validation too.
QJsonObject pollObject(const Words &say, bool answered)
{
    const QList<std::pair<QString, QString>> options{
        {u"new-dungeon"_s, say(u"A new dungeon"_s, u"Un nouveau donjon"_s)},
        {u"guild-halls"_s, say(u"Guild halls"_s, u"Des halls de guilde"_s)},
        {u"ranked-arena"_s, say(u"A ranked arena"_s, u"Une arène classée"_s)},
        {u"fishing"_s, say(u"Fishing and cooking"_s, u"La pêche et la cuisine"_s)},
    };
    QJsonArray entries;
    for (const auto &[id, label] : options)
        entries.append(QJsonObject{{u"id"_s, id}, {u"label"_s, label}});
    return QJsonObject{
        {u"id"_s, SampleContent::pollId},
        {u"gameId"_s, gameId},
        {u"question"_s, say(u"What should the next season bring first?"_s,
                            u"Que devrait apporter la prochaine saison en premier ?"_s)},
        {u"description"_s, say(u"Your answers help the team plan the spring season. Choose up to two."_s,
                               u"Vos réponses aident l’équipe à préparer la saison de printemps. Choisissez-en "
                               "jusqu’à deux."_s)},
        {u"selectionMode"_s, u"multiple"_s},
        {u"minimumChoices"_s, 1},
        {u"maximumChoices"_s, 2},
        {u"allowFeedback"_s, true},
        {u"feedbackPrompt"_s,
         say(u"Anything else you would like to see?"_s, u"Autre chose que vous aimeriez voir ?"_s)},
        {u"closesAt"_s, u"2027-01-31T20:00:00Z"_s},
        {u"answered"_s, answered},
        {u"options"_s, entries},
    };
}

// The part of a market item that does not depend on language. marketItem() adds the name,
// description and category, which it finds by id.
struct MarketEntry
{
    QString id;
    SampleArtwork::Item picture;
    // The file number in the picture's path. It must differ between entries, or two items would
    // claim the same route.
    int asset;
    QString icon;
    QList<std::pair<int, qint64>> options; // quantity, coin price
};

const QList<MarketEntry> &marketEntries()
{
    // Built once, on the first call, and never changed, so placeOrder() can keep a pointer to an
    // entry while it works. A price is for the whole quantity, not per piece: five draughts cost
    // 110 coins together, or 22 each, against 25 for a single one.
    static const QList<MarketEntry> entries{
        {u"healing-draught"_s, SampleArtwork::Item::Potion, 10421, u"✚"_s, {{1, 25}, {5, 110}, {10, 200}}},
        {u"ember-recall-scroll"_s, SampleArtwork::Item::Scroll, 10422, u"✉"_s, {{1, 40}, {3, 100}}},
        {u"frostwind-lantern"_s, SampleArtwork::Item::Lantern, 10423, u"✦"_s, {{1, 350}}},
        {u"dawnguard-crest"_s, SampleArtwork::Item::Crest, 10424, u"⛨"_s, {{1, 2400}}},
    };
    return entries;
}

// Used both to register the picture's route and to fill in imageUrl, so the two cannot drift
// apart. Asset 10421 gives "/api/v1/market-assets/tesk/10421.png".
QString assetPath(const MarketEntry &entry)
{
    return u"/api/v1/market-assets/tesk/%1.png"_s.arg(entry.asset);
}

// The texts are chosen by id, and the last branch takes whatever is left. A new entry in
// marketEntries() therefore needs a branch of its own here, or it would be sold under the crest's
// name and description.
QJsonObject marketItem(const Words &say, const MarketEntry &entry)
{
    QString name, description, category;
    if (entry.id == u"healing-draught"_s) {
        name = say(u"Healing Draught"_s, u"Potion de soin"_s);
        description = say(u"Restores 40% of health over ten seconds. Sold by one, five or ten."_s,
                          u"Rend 40 % de la santé en dix secondes. Vendue à l’unité, par cinq ou par dix."_s);
        category = say(u"consumable"_s, u"consommable"_s);
    } else if (entry.id == u"ember-recall-scroll"_s) {
        name = say(u"Ember Recall Scroll"_s, u"Parchemin de rappel de braise"_s);
        description = say(u"Carries you back to the last hearth you lit. One use."_s,
                          u"Vous ramène au dernier foyer que vous avez allumé. Usage unique."_s);
        category = say(u"travel"_s, u"voyage"_s);
    } else if (entry.id == u"frostwind-lantern"_s) {
        name = say(u"Frostwind Lantern"_s, u"Lanterne de Frostwind"_s);
        description = say(u"A lantern that keeps burning through the Highlands storms. Cosmetic."_s,
                          u"Une lanterne qui brûle encore dans les tempêtes des Hautes-Terres. Cosmétique."_s);
        category = say(u"cosmetic"_s, u"cosmétique"_s);
    } else {
        name = say(u"Dawnguard Crest"_s, u"Blason de la Garde de l’Aube"_s);
        description = say(u"The crest of the Dawnguard on your shield and cloak. Cosmetic."_s,
                          u"Le blason de la Garde de l’Aube sur votre bouclier et votre cape. Cosmétique."_s);
        category = say(u"cosmetic"_s, u"cosmétique"_s);
    }
    QJsonArray options;
    for (const auto &[quantity, price] : entry.options)
        options.append(QJsonObject{{u"quantity"_s, quantity}, {u"coinPrice"_s, price}});
    return QJsonObject{{u"id"_s, entry.id},
                       {u"gameId"_s, gameId},
                       {u"name"_s, name},
                       {u"description"_s, description},
                       {u"category"_s, category},
                       {u"icon"_s, entry.icon},
                       {u"imageUrl"_s, assetPath(entry)},
                       {u"purchaseEnabled"_s, true},
                       {u"purchaseOptions"_s, options}};
}

// The characters of a game account: three, numbered after it.
QJsonArray charactersOf(int gameAccountId)
{
    // Name, class number and level; the position in the list becomes the lobby slot.
    const QList<std::tuple<QString, int, int>> heroes{
        {u"Aldric"_s, 0, 42}, {u"Sefa"_s, 2, 17}, {u"Brannoc"_s, 3, 8}};
    QJsonArray characters;
    for (qsizetype slot = 0; slot < heroes.size(); ++slot) {
        const auto &[name, characterClass, level] = heroes.at(slot);
        // The id is computed from the account and slot and stored nowhere: game account 7 has
        // characters 71, 72 and 73. ownsCharacter() rebuilds the list and finds the same ids. Ids
        // of different accounts cannot collide while an account has fewer than ten characters.
        characters.append(QJsonObject{{u"characterId"_s, gameAccountId * 10 + int(slot) + 1},
                                      {u"lobbySlot"_s, int(slot)},
                                      {u"name"_s, name},
                                      {u"class"_s, characterClass},
                                      {u"level"_s, level}});
    }
    return characters;
}

} // namespace

// Pictures come first, then the handlers that refer to them. The handlers are bound to this
// object, so it must stay at its address for as long as the double may call them. The account
// routes hand their handler the player's account as well as the request.
SampleContent::SampleContent(BackendDouble *backend, AccountBackend *accounts, GameAccountBackend *gameAccounts)
    : m_backend(backend)
    , m_gameAccounts(gameAccounts)
{
    using SampleArtwork::View;
    for (const SampleArtwork::Story story :
         {SampleArtwork::Story::Festival, SampleArtwork::Story::Vault, SampleArtwork::Story::Highlands}) {
        QStringList paths;
        // This order decides the indexes that story() and stories() use: 0 is the card, 1 the
        // header and 2 the picture in the body.
        for (const View view : {View::Card, View::Header, View::Inline}) {
            const QByteArray png = SampleArtwork::newsPicture(story, view);
            // The path is named after the picture's content, as 64 hex digits. A redrawn picture
            // gets a new URL, so a copy cached under the old one is not shown in its place.
            const QByteArray digest = QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex();
            paths.append(servePicture(u"/api/v1/news-assets/%1.png"_s.arg(QString::fromLatin1(digest)), png));
        }
        m_newsPictures.append(paths);
    }
    // These paths come from the asset number, so unlike the news pictures they stay the same when
    // the drawing changes.
    for (const MarketEntry &entry : marketEntries())
        servePicture(assetPath(entry), SampleArtwork::itemPicture(entry.picture));

    const QByteArray get = QByteArrayLiteral("GET");
    const QByteArray post = QByteArrayLiteral("POST");
    // News is a plain route without an account; the remaining handlers below go through accounts.
    backend->addRoute(get, u"/api/v1/news"_s, std::bind_front(&SampleContent::news, this));
    // Clicks are acknowledged with an empty 204 and not counted, and the story id in the path is
    // not looked at.
    accounts->addAuthenticatedRoute(post, u"/api/v1/news/{}/clicks"_s,
                                    [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                        return BackendDouble::Answer::json(204, QByteArray());
                                    });
    accounts->addAuthenticatedRoute(get, u"/api/v1/polls"_s, std::bind_front(&SampleContent::polls, this));
    // The braces stand for one path segment, which answerPoll() receives as the first capture.
    accounts->addAuthenticatedRoute(post, u"/api/v1/polls/{}/responses"_s,
                                    std::bind_front(&SampleContent::answerPoll, this));
    accounts->addAuthenticatedRoute(get, u"/api/v1/market"_s, std::bind_front(&SampleContent::market, this));
    accounts->addAuthenticatedRoute(get, u"/api/v1/market/characters"_s,
                                    std::bind_front(&SampleContent::characters, this));
    // Bound to order() and not to placeOrder(), so that a repeated request cannot charge the
    // player twice.
    accounts->addAuthenticatedRoute(post, u"/api/v1/market/orders"_s, std::bind_front(&SampleContent::order, this));
    // Paying real money needs a payment provider and a browser that knows
    // the launcher's URL, neither of which the sample has.
    accounts->addAuthenticatedRoute(post, u"/api/v1/market/checkouts"_s,
                                    [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                        return BackendDouble::Answer::error(
                                            503, u"market_checkout_unavailable"_s,
                                            u"The sample backend sells no coins."_s);
                                    });
    // Any report is accepted; its content is neither read nor kept.
    accounts->addAuthenticatedRoute(post, u"/api/v1/client-diagnostics"_s,
                                    [](const BackendDouble::Request &, const AccountBackend::Account &) {
                                        return BackendDouble::Answer::json(
                                            200, compact({{u"schemaVersion"_s, 1}, {u"accepted"_s, true}}));
                                    });
}

// Returns the path it was given, so that the caller can register a picture and collect its URL in
// one expression.
QString SampleContent::servePicture(const QString &path, const QByteArray &png)
{
    BackendDouble::Answer answer;
    answer.headers = {{"Content-Type", "image/png"}};
    answer.body = png;
    m_backend->addRoute(QByteArrayLiteral("GET"), path, answer);
    return path;
}

BackendDouble::Answer SampleContent::news(const BackendDouble::Request &request) const
{
    // Another game, or none, gets a normal 200 with an empty list, not an error. polls() and
    // market() treat a foreign game the same way.
    const QJsonArray items = request.queryValue(u"gameId"_s) == gameId
        ? stories(Words{wantsFrench(request)}, m_newsPictures)
        : QJsonArray();
    return BackendDouble::Answer::json(200, compact({{u"schemaVersion"_s, 1}, {u"items"_s, items}}));
}

BackendDouble::Answer SampleContent::polls(const BackendDouble::Request &request,
                                           const AccountBackend::Account &player) const
{
    QJsonArray items;
    // An answered poll stays in the list with its answered flag set. The flag belongs to the
    // asking account, so two players can see the same poll differently.
    if (request.queryValue(u"gameId"_s) == gameId)
        items.append(pollObject(Words{wantsFrench(request)}, m_pollAnswered.contains(player.id)));
    return BackendDouble::Answer::json(200, compact({{u"schemaVersion"_s, 1}, {u"items"_s, items}}));
}

// Checks run from the poll to the player to the answer: an unknown poll gives 404, a second answer
// 409 and an invalid one 400. The account is marked only after the last check, so a player whose
// answer was refused can try again.
BackendDouble::Answer SampleContent::answerPoll(const BackendDouble::Request &request,
                                                const AccountBackend::Account &player)
{
    if (request.captures.value(0) != pollId)
        return BackendDouble::Answer::error(404, u"poll_not_found"_s, u"No such poll."_s);
    if (m_pollAnswered.contains(player.id))
        return BackendDouble::Answer::error(409, u"poll_already_answered"_s, u"This account has answered."_s);

    // A body that is not a JSON object becomes an empty object here. It then fails the checks
    // below with a 400, as it has no choices and no feedback.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // The language and the answered flag do not matter here, since only ids and limits are read
    // from this copy.
    const QJsonObject poll = pollObject(Words{false}, false);
    QStringList known;
    for (const QJsonValue &option : poll.value(u"options"_s).toArray())
        known.append(option.toObject().value(u"id"_s).toString());
    QStringList chosen;
    for (const QJsonValue &value : body.value(u"selectedOptionIds"_s).toArray()) {
        // A value that is not a string reads as an empty one, which is no known id, and is refused
        // as well. ["fishing", "fishing"] fails at its second element, so the count below is a
        // count of distinct options.
        if (!known.contains(value.toString()) || chosen.contains(value.toString()))
            return BackendDouble::Answer::error(400, u"invalid_poll_response"_s, u"Unknown or repeated answer."_s);
        chosen.append(value.toString());
    }
    const QJsonValue feedback = body.value(u"feedback"_s);
    // With the limits of 1 and 2, an empty selection and one of three options are both refused.
    // feedback has to be present as a string, but may be empty; its limit of 2000 counts UTF-16
    // units, so an emoji outside the basic plane takes two.
    if (chosen.size() < poll.value(u"minimumChoices"_s).toInt()
        || chosen.size() > poll.value(u"maximumChoices"_s).toInt() || !feedback.isString()
        || feedback.toString().size() > 2000)
        return BackendDouble::Answer::error(400, u"invalid_poll_response"_s, u"Choose one or two answers."_s);

    // Only the fact that the account has answered is kept, not its choices or feedback.
    m_pollAnswered.insert(player.id);
    return BackendDouble::Answer::json(
        200, compact({{u"schemaVersion"_s, 1}, {u"accepted"_s, true}, {u"pollId"_s, pollId}}));
}

BackendDouble::Answer SampleContent::market(const BackendDouble::Request &request,
                                            const AccountBackend::Account &player) const
{
    const bool thisGame = request.queryValue(u"gameId"_s) == gameId;
    const Words say{wantsFrench(request)};
    QJsonArray offers, items;
    // For another game both lists stay empty and checkout is reported as disabled, but the balance
    // is still sent: it belongs to the player, not to a game.
    if (thisGame) {
        // Each pair is a number of coins and its price in cents, so 500 coins cost 4.99 euros and
        // get the id "coins-500".
        for (const auto &[coins, cents] : {std::pair{500, 499}, std::pair{1200, 999}, std::pair{2600, 1999}}) {
            offers.append(QJsonObject{{u"id"_s, u"coins-%1"_s.arg(coins)},
                                      {u"gameId"_s, gameId},
                                      {u"coinAmount"_s, coins},
                                      {u"priceMinor"_s, cents},
                                      {u"priceCurrency"_s, u"eur"_s}});
        }
        for (const MarketEntry &entry : marketEntries())
            items.append(marketItem(say, entry));
    }
    const QJsonObject currency{{u"code"_s, u"halvern-coins"_s},
                               {u"balance"_s, balanceOf(player.id)},
                               {u"checkoutEnabled"_s, thisGame},
                               {u"offers"_s, offers}};
    return BackendDouble::Answer::json(
        200, compact({{u"schemaVersion"_s, 1}, {u"currency"_s, currency}, {u"items"_s, items}}));
}

BackendDouble::Answer SampleContent::characters(const BackendDouble::Request &request,
                                                const AccountBackend::Account &player) const
{
    // A missing or non-numeric id reads as 0. The loop looks only through the player's own game
    // accounts, so someone else's id gets the same 404 as one that does not exist.
    const int gameAccountId = request.queryValue(u"gameAccountId"_s).toInt();
    for (const GameAccountBackend::GameAccount &gameAccount : m_gameAccounts->gameAccountsOf(player.id)) {
        if (gameAccount.id == gameAccountId) {
            return BackendDouble::Answer::json(
                200, compact({{u"schemaVersion"_s, 1}, {u"characters"_s, charactersOf(gameAccountId)}}));
        }
    }
    return BackendDouble::Answer::error(404, u"game_account_not_found"_s, u"No such game account."_s);
}

// Both ids have to fit together: the game account must be the player's and the character must be
// in that account. With game accounts 7 and 8, character 72 passes for account 7, but 81 does not,
// even if the player owns both.
bool SampleContent::ownsCharacter(const AccountBackend::Account &player, int gameAccountId, int characterId) const
{
    for (const GameAccountBackend::GameAccount &gameAccount : m_gameAccounts->gameAccountsOf(player.id)) {
        if (gameAccount.id != gameAccountId)
            continue;
        for (const QJsonValue &character : charactersOf(gameAccountId)) {
            if (character.toObject().value(u"characterId"_s).toInt() == characterId)
                return true;
        }
    }
    return false;
}

BackendDouble::Answer SampleContent::order(const BackendDouble::Request &request, const AccountBackend::Account &player)
{
    // The key is checked before anything is remembered, so a request without one leaves no trace
    // in m_orders.
    const QString key = QJsonDocument::fromJson(request.body).object().value(u"idempotencyKey"_s).toString();
    if (key.isEmpty())
        return BackendDouble::Answer::error(400, u"invalid_market_order"_s, u"An idempotency key is required."_s);
    // A repeated request gets the answer the first one got, whatever it was.
    const QString orderKey = player.id + u'\n' + key;
    const auto first = m_orders.constFind(orderKey);
    if (first != m_orders.constEnd())
        return *first;
    // Refusals are stored too: after one for too few coins, a new attempt needs a new key. The
    // body is not compared, so an old key sent with a different item still gets the first answer.
    const BackendDouble::Answer answer = placeOrder(request, player);
    m_orders.insert(orderKey, answer);
    return answer;
}

// Does the actual purchase for order(), which has already made sure that the key is new. Item,
// character, quantity and balance are checked in that order, and nothing is changed until all four
// have passed, so a refusal costs no coins.
BackendDouble::Answer SampleContent::placeOrder(const BackendDouble::Request &request,
                                                const AccountBackend::Account &player)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString itemId = body.value(u"itemId"_s).toString();
    const int quantity = body.value(u"quantity"_s).toInt();
    const MarketEntry *entry = nullptr;
    for (const MarketEntry &candidate : marketEntries()) {
        if (candidate.id == itemId)
            entry = &candidate;
    }
    if (body.value(u"gameId"_s).toString() != gameId || !entry)
        return BackendDouble::Answer::error(404, u"market_item_not_available"_s, u"No such item."_s);
    if (!ownsCharacter(player, body.value(u"gameAccountId"_s).toInt(), body.value(u"characterId"_s).toInt()))
        return BackendDouble::Answer::error(400, u"invalid_market_character"_s, u"Not your character."_s);
    // -1 means that no option has the wanted quantity. For the healing draught, 5 finds 110, while
    // 3 finds nothing and is refused: quantities are not put together from smaller options. A
    // missing quantity reads as 0 and is refused too, as no option has it.
    qint64 price = -1;
    for (const auto &[optionQuantity, optionPrice] : entry->options) {
        if (optionQuantity == quantity)
            price = optionPrice;
    }
    if (price < 0)
        return BackendDouble::Answer::error(400, u"invalid_market_order"_s, u"That quantity is not sold."_s);
    const qint64 balance = balanceOf(player.id);
    // A price equal to the balance is allowed and leaves 0 coins.
    if (price > balance)
        return BackendDouble::Answer::error(409, u"insufficient_market_currency"_s, u"Not enough coins."_s);

    // The reduced balance is stored here and reported again in the answer: 110 coins out of 500
    // leave 390 in both.
    m_balances.insert(player.id, balance - price);
    // The counter moves on only here, so refused and replayed orders use up no number. The order
    // counts as delivered at once; there is no pending state to ask about later.
    const QJsonObject placed{{u"id"_s, u"order-%1"_s.arg(m_nextOrder++)},
                             {u"status"_s, u"delivered"_s},
                             {u"itemId"_s, itemId},
                             {u"quantity"_s, quantity}};
    return BackendDouble::Answer::json(
        200, compact({{u"schemaVersion"_s, 1}, {u"balance"_s, balance - price}, {u"order"_s, placed}}));
}
