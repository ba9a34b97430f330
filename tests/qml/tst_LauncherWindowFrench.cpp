// The launcher's window switched to French and back by the mouse, through
// the title bar's language menu and the real catalogue: every text of the
// sign-in page, the title bar, the error popup and the password popup, and
// their accessible names.
#include <QQmlContext>
#include <QSet>
#include <QtTest/QtTest>

#include "runtime/AppController.h"
#include "WindowFixture.h"

using namespace Qt::StringLiterals;

// One window, opened once, serves all the rows, so the rows share its language. Each test switches
// the window to French, checks, and switches back to English; the next row relies on that return,
// since its expected start is the English text. The _data methods hold the pairs of texts, and a
// further text of the window needs just a further row.
class tst_LauncherWindowFrench : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void texts_data();
    void texts();
    void accessibleNames_data();
    void accessibleNames();

private:
    bool chooseByMouse(const QString &entry, const QString &language);
    QList<QObject *> everyObject() const;

    // Shared by all tests from initTestCase to cleanupTestCase. The explicit reset there destroys
    // the window while the application object that QTEST_MAIN creates still exists.
    std::unique_ptr<WindowFixture> m_fixture;
};

void tst_LauncherWindowFrench::initTestCase()
{
    // Comes before the window is created, so that warnings raised during its start count too. The
    // call in init would be too late for them, as Qt Test runs initTestCase first.
    WindowFixture::failOnModuleWarnings();
    m_fixture = std::make_unique<WindowFixture>();
    // When this check fails, Qt Test runs none of the test functions, so they may use the window
    // without checking that it started.
    QVERIFY(m_fixture->start());
}

void tst_LauncherWindowFrench::cleanupTestCase()
{
    m_fixture.reset();
}

void tst_LauncherWindowFrench::init()
{
    WindowFixture::failOnModuleWarnings();
}

// Opens the language menu, clicks the entry with the given object name and waits until the
// controller reports the language. It returns false on a timeout instead of checking by itself: a
// failed QVERIFY in a helper would leave just the helper, while the callers wrap the result in
// their own QVERIFY and so stop the test.
bool tst_LauncherWindowFrench::chooseByMouse(const QString &entry, const QString &language)
{
    QObject *menu = m_fixture->window()->findChild<QObject *>(u"languageMenu"_s);
    m_fixture->click(m_fixture->item(u"languageButton"_s));
    // A popup is "opened" when its opening transition has ended. Clicking an entry earlier could
    // hit a menu that is still moving.
    if (!QTest::qWaitFor([menu] { return menu->property("opened").toBool(); }))
        return false;
    m_fixture->click(m_fixture->window()->findChild<QQuickItem *>(entry));
    AppController *controller = m_fixture->runtime().appController();
    // Both conditions are needed. The language may change while the menu is still closing, and a
    // menu still on screen could take the next click on the language button.
    return QTest::qWaitFor([&] { return controller->language() == language && !menu->property("visible").toBool(); });
}

// Popups keep their contents outside the window's visual tree, and
// repeaters' and menus' items outside the QObject tree: both are searched.
QList<QObject *> tst_LauncherWindowFrench::everyObject() const
{
    // A set, because the two walks overlap: an item can be a QObject child of one object and a
    // visual child of another. Without it the same object would turn up several times and spoil
    // the count of matches in accessibleNames.
    QSet<QObject *> found;
    const auto addTree = [&found](QObject *root) {
        found.insert(root);
        const QList<QObject *> children = root->findChildren<QObject *>();
        for (QObject *child : children)
            found.insert(child);
    };
    addTree(m_fixture->window());
    // The visual tree is walked with a list of items still to visit instead of recursion. Each
    // item also contributes its QObject children, which brings in objects that hang on a repeated
    // item without being visual children.
    QList<QQuickItem *> pending{m_fixture->window()->contentItem()};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeLast();
        addTree(item);
        pending += item->childItems();
    }
    // The order of the result is unspecified, so callers may not rely on which match comes first.
    return found.values();
}

void tst_LauncherWindowFrench::texts_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("french");

    const QByteArray text = "text", placeholder = "placeholderText";
    // The rows are plain literals and references to the two property names above, so the table is
    // valid just within this method. newRow receives QString and QByteArray values made from them.
    const struct
    {
        const QByteArray &property;
        const char16_t *english;
        const char16_t *french;
    } rows[] = {
        // Sign-in page.
        {text, u"REDISCOVER A\nFORGOTTEN ERA", u"REDÉCOUVREZ UNE\nÈRE OUBLIÉE"},
        {text,
         u"Experience the 2006 client as a living, interactive museum, restored for new adventures in a world that "
         u"continues to evolve.",
         u"Découvrez le client de 2006 comme un musée vivant et interactif, restauré pour de nouvelles aventures dans "
         u"un monde en constante évolution."},
        // Form 0.
        {text, u"Sign in to connect with Halvern and get ready to play.",
         u"Connectez-vous à Halvern et préparez-vous à jouer."},
        {text, u"LAUNCHER USERNAME", u"NOM D'UTILISATEUR DU LANCEUR"},
        {placeholder, u"Adventurer", u"Aventurier"},
        {text, u"PASSWORD", u"MOT DE PASSE"},
        {placeholder, u"Your password", u"Votre mot de passe"},
        {text, u"Remember me", u"Se souvenir de moi"},
        {text, u"Forgot password?", u"Mot de passe oublié ?"},
        {text, u"SIGN IN", u"SE CONNECTER"},
        {text, u"New to Halvern?", u"Nouveau sur Halvern ?"},
        {text, u"Create account", u"CRÉER UN COMPTE"},
        // Form 1.
        {text, u"No website needed — begin right here.", u"Aucun site requis — commencez ici."},
        {text, u"EMAIL", u"E-MAIL"},
        {text, u"Email is required.", u"L'adresse e-mail est obligatoire."},
        {text, u"USERNAME", u"NOM D'UTILISATEUR"},
        {placeholder, u"8 to 32 characters", u"8 à 32 caractères"},
        {text, u"Username must contain 8 to 32 characters.",
         u"Le nom d'utilisateur doit contenir entre 8 et 32 caractères."},
        {placeholder, u"8 to 20 characters", u"8 à 20 caractères"},
        {text, u"Password must contain 8 to 20 characters.",
         u"Le mot de passe doit contenir entre 8 et 20 caractères."},
        {text, u"CONFIRM PASSWORD", u"CONFIRMER LE MOT DE PASSE"},
        {placeholder, u"Repeat your password", u"Répétez votre mot de passe"},
        {text, u"Please repeat your password.", u"Veuillez répéter votre mot de passe."},
        {text, u"CREATE ACCOUNT", u"CRÉER UN COMPTE"},
        {text, u"Back to sign in", u"Retour à la connexion"},
        // Form 2.
        {text, u"We will email a one-time code. You can complete the whole reset inside the launcher.",
         u"Nous enverrons un code à usage unique par e-mail. La réinitialisation s'effectue entièrement dans le "
         u"lanceur."},
        {text, u"ACCOUNT EMAIL", u"E-MAIL DU COMPTE"},
        {text, u"EMAIL RESET CODE", u"ENVOYER LE CODE PAR E-MAIL"},
        {text, u"I already have a code", u"J'ai déjà un code"},
        // Form 3.
        {text, u"Codes expire after 15 minutes.", u"Les codes expirent après 15 minutes."},
        {text, u"RESET CODE", u"CODE DE RÉINITIALISATION"},
        {placeholder, u"Code from your email", u"Code reçu par e-mail"},
        {text, u"NEW PASSWORD", u"NOUVEAU MOT DE PASSE"},
        {placeholder, u"Repeat new password", u"Répétez le nouveau mot de passe"},
        {text, u"CHANGE PASSWORD", u"CHANGER LE MOT DE PASSE"},
        // Form 4, with no registration pending.
        {text, u"We sent a verification code to . Enter it here to finish creating .",
         u"Nous avons envoyé un code de vérification à . Saisissez-le ici pour terminer la création de ."},
        {text, u"VERIFICATION CODE", u"CODE DE VÉRIFICATION"},
        {text, u"VERIFY & CREATE ACCOUNT", u"VÉRIFIER ET CRÉER LE COMPTE"},
        {text, u"Resend code", u"Renvoyer le code"},
        {text, u"Use different details", u"Utiliser d'autres informations"},
        // Title bar.
        {text, u"Latest news", u"Dernière actualité"},
        {text, u"Community poll", u"Sondage communautaire"},
        {text, u"No notifications", u"Aucune notification"},
        // Launcher error popup.
        {text, u"LAUNCHER ERROR", u"ERREUR DU LANCEUR"},
        {text, u"REINSTALL LAUNCHER", u"RÉINSTALLER LE LANCEUR"},
        {text, u"CLOSE", u"FERMER"},
        // Password popup.
        {text, u"CHANGE LAUNCHER PASSWORD", u"CHANGER LE MOT DE PASSE DU LANCEUR"},
        {text, u"The new password will also apply to every Halvern game account.",
         u"Le nouveau mot de passe s'appliquera aussi à tous les comptes de jeu Halvern."},
        {placeholder, u"New password · 8 to 20 characters", u"Nouveau mot de passe · 8 à 20 caractères"},
        {placeholder, u"Confirm new password", u"Confirmer le nouveau mot de passe"},
        {text, u"CANCEL", u"ANNULER"},
    };
    for (const auto &row : rows) {
        const QString english = QString::fromUtf16(row.english);
        // The first 40 characters of the English text name the row in the test output. The full
        // text still goes into the row's data, so cutting the name does not affect the comparison.
        QTest::newRow(qPrintable(english.left(40))) << row.property << english << QString::fromUtf16(row.french);
    }
}

// Finds the objects that show the English text, then follows those same objects through the switch
// and back. Searching again by the French text would prove less: "Create account" and "CREATE
// ACCOUNT" both become "CRÉER UN COMPTE", so one could stand in for the other.
void tst_LauncherWindowFrench::texts()
{
    QFETCH(QByteArray, property);
    QFETCH(QString, english);
    QFETCH(QString, french);

    QList<QObject *> holders;
    for (QObject *object : everyObject()) {
        // An object without the property yields an invalid QVariant, which becomes an empty string
        // and does not match. That is why objects of any type can be asked.
        if (object->property(property.constData()).toString() == english)
            holders << object;
    }
    // std::all_of is true for an empty list, so without this check a text that has vanished from
    // the window would pass both comparisons below.
    QVERIFY2(!holders.isEmpty(), "no item shows the text");
    const auto all = [&](const QString &expected) {
        // Every holder must change, not just one: a label such as "PASSWORD" may stand on several
        // forms, and one left untranslated has to fail the row.
        return std::all_of(holders.cbegin(), holders.cend(), [&](QObject *object) {
            return object->property(property.constData()).toString() == expected;
        });
    };
    QVERIFY(chooseByMouse(u"languageEntryFr"_s, u"fr"_s));
    QVERIFY(all(french));
    // The way back shows that the texts follow the language in both directions, and leaves the
    // window in English for the next row.
    QVERIFY(chooseByMouse(u"languageEntryEn"_s, u"en"_s));
    QVERIFY(all(english));
}

void tst_LauncherWindowFrench::accessibleNames_data()
{
    // The holder, when set, is an enclosing object's name: the news reader
    // has a "closeButton" of its own.
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("french");

    QTest::newRow("language") << u"languageButton"_s << QString() << u"Change launcher language"_s
                              << u"Changer la langue du lanceur"_s;
    // Signed out, the bell is hidden, yet named after the count.
    QTest::newRow("notifications") << u"notificationButton"_s << QString() << u"No notifications"_s
                                   << u"Aucune notification"_s;
    QTest::newRow("minimise") << u"minimizeButton"_s << QString() << u"Minimize launcher"_s << u"Réduire le lanceur"_s;
    // The one row with a holder: the title bar's button is meant, and the lookup accepts a
    // "closeButton" just when some visual ancestor is "launcherTitleBar".
    QTest::newRow("close") << u"closeButton"_s << u"launcherTitleBar"_s << u"Close launcher"_s
                           << u"Fermer le lanceur"_s;
    QTest::newRow("dismiss news") << u"latestNewsEntryDismiss"_s << QString() << u"Dismiss latest news notification"_s
                                  << u"Ignorer la notification de dernière actualité"_s;
    QTest::newRow("dismiss poll") << u"communityPollEntryDismiss"_s << QString()
                                  << u"Dismiss community poll notification"_s
                                  << u"Ignorer la notification de sondage communautaire"_s;
    QTest::newRow("reinstall") << u"reinstallLauncherButton"_s << QString() << u"Reinstall launcher securely"_s
                               << u"Réinstaller le lanceur de manière sécurisée"_s;
    QTest::newRow("close error") << u"closeLauncherErrorButton"_s << QString() << u"Close launcher error"_s
                                 << u"Fermer l’erreur du lanceur"_s;
    // The comparison is exact, so the space after the colon belongs to the expected name. The
    // French text also has one before the colon.
    QTest::newRow("error message") << u"launcherErrorMessage"_s << QString() << u"Launcher error: "_s
                                   << u"Erreur du lanceur : "_s;
}

void tst_LauncherWindowFrench::accessibleNames()
{
    QFETCH(QString, objectName);
    QFETCH(QString, holder);
    QFETCH(QString, english);
    QFETCH(QString, french);

    // Climbs the visual parents, starting above the item itself, until one carries the holder's
    // name or the top is reached. The holder can therefore be at any distance.
    const auto heldBy = [&holder](QQuickItem *item) {
        for (QQuickItem *outer = item->parentItem(); outer; outer = outer->parentItem()) {
            if (outer->objectName() == holder)
                return true;
        }
        return false;
    };
    // Exactly one match: a second item of that name would otherwise be
    // picked in the order of the set, which changes from run to run.
    QList<QQuickItem *> matches;
    for (QObject *object : everyObject()) {
        auto *candidate = qobject_cast<QQuickItem *>(object);
        // An empty holder accepts an item of the right name anywhere, without climbing its
        // parents.
        if (candidate && candidate->objectName() == objectName && (holder.isEmpty() || heldBy(candidate)))
            matches.append(candidate);
    }
    QCOMPARE(matches.size(), 1);
    // The same item is read before, during and after the switch, so it has to be renamed in place.
    // Were it created anew on a language change, this pointer would no longer be valid.
    QQuickItem *item = matches.constFirst();
    QCOMPARE(WindowFixture::accessibleName(item), english);
    QVERIFY(chooseByMouse(u"languageEntryFr"_s, u"fr"_s));
    QCOMPARE(WindowFixture::accessibleName(item), french);
    QVERIFY(chooseByMouse(u"languageEntryEn"_s, u"en"_s));
    QCOMPARE(WindowFixture::accessibleName(item), english);
}

QTEST_MAIN(tst_LauncherWindowFrench)
#include "tst_LauncherWindowFrench.moc"
