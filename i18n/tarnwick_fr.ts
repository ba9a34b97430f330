<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en_US">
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
<context>
    <name>GameProcessService</name>
    <message>
        <source>A client launch is already in progress.</source>
        <translation>Un lancement du client est déjà en cours.</translation>
    </message>
    <message>
        <source>The selected client is already running.</source>
        <translation>Le client sélectionné est déjà en cours d&apos;exécution.</translation>
    </message>
    <message>
        <source>The previous client crash report is still being finalized. Please retry shortly.</source>
        <translation>Le rapport d&apos;incident précédent est encore en cours de finalisation. Réessayez dans un instant.</translation>
    </message>
    <message>
        <source>%1 was not found:
%2</source>
        <translation>%1 est introuvable :
%2</translation>
    </message>
    <message>
        <source>Wickrest32.exe</source>
        <translation>Wickrest32.exe</translation>
    </message>
    <message>
        <source>The Halvern client</source>
        <translation>Le client Halvern</translation>
    </message>
    <message>
        <source>Halvern.dll</source>
        <translation>Halvern.dll</translation>
    </message>
    <message>
        <source>Embervault32.exe</source>
        <translation>Embervault32.exe</translation>
    </message>
    <message>
        <source>The secure game login ticket is invalid.</source>
        <translation>Le ticket de connexion sécurisée au jeu est invalide.</translation>
    </message>
    <message>
        <source>The selected client language is invalid.</source>
        <translation>La langue sélectionnée pour le client est invalide.</translation>
    </message>
    <message>
        <source>The secure launcher connection could not be started.</source>
        <translation>La connexion sécurisée au lanceur n’a pas pu être démarrée.</translation>
    </message>
    <message>
        <source>The secure launcher connection is unavailable.</source>
        <translation>La connexion sécurisée au lanceur est indisponible.</translation>
    </message>
    <message>
        <source>Wickrest32.exe could not be started: %1</source>
        <translation>Wickrest32.exe n&apos;a pas pu démarrer : %1</translation>
    </message>
    <message>
        <source>Wickrest32.exe did not finish within the allowed time.</source>
        <translation>Wickrest32.exe ne s&apos;est pas terminé dans le délai imparti.</translation>
    </message>
    <message>
        <source>The client exited immediately after launch.</source>
        <translation>Le client s&apos;est fermé immédiatement après son lancement.</translation>
    </message>
    <message>
        <source>The client started, but the launcher could not monitor it (system error %1).</source>
        <translation>Le client a démarré, mais le lanceur ne peut pas le surveiller (erreur système %1).</translation>
    </message>
    <message>
        <source>The client exited with error code 0x%1 shortly after launch.</source>
        <translation>Le client s’est fermé avec le code d’erreur 0x%1 peu après son démarrage.</translation>
    </message>
</context>
</TS>
