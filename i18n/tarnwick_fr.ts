<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en_US">
<context>
    <name>CredentialStore</name>
    <message>
        <source>Remember me could not be enabled on this computer.</source>
        <translation>L’option « Se souvenir de moi » n’a pas pu être activée sur cet ordinateur.</translation>
    </message>
    <message>
        <source>Your sign-in could not be remembered.</source>
        <translation>Votre connexion n’a pas pu être mémorisée.</translation>
    </message>
    <message>
        <source>Your remembered sign-in could not be restored. Please sign in again.</source>
        <translation>Votre connexion mémorisée n’a pas pu être restaurée. Veuillez vous reconnecter.</translation>
    </message>
    <message>
        <source>The account setup could not be remembered. Please try again.</source>
        <translation>La configuration du compte n’a pas pu être mémorisée. Veuillez réessayer.</translation>
    </message>
</context>
<context>
    <name>LauncherSettings</name>
    <message>
        <source>Unknown game profile.</source>
        <translation>Profil de jeu inconnu.</translation>
    </message>
    <message>
        <source>Channel must be stable or preview.</source>
        <translation>Le canal doit être stable ou preview.</translation>
    </message>
    <message>
        <source>Choose an existing installation directory.</source>
        <translation>Choisissez un dossier d&apos;installation existant.</translation>
    </message>
    <message>
        <source>Language must be English or French.</source>
        <translation>La langue doit être l&apos;anglais ou le français.</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Halvern Launcher</source>
        <translation>Lanceur Halvern</translation>
    </message>
</context>
<context>
    <name>StructuredLogger</name>
    <message>
        <source>Could not create the launcher log directory.</source>
        <translation>Impossible de créer le dossier des journaux du lanceur.</translation>
    </message>
</context>
</TS>
