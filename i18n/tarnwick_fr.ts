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
</TS>
