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
    <name>SignatureVerifier</name>
    <message>
        <source>Signed envelope is empty or exceeds its size limit.</source>
        <translation>L&apos;enveloppe signée est vide ou dépasse la taille autorisée.</translation>
    </message>
    <message>
        <source>Signed envelope is not valid JSON.</source>
        <translation>L&apos;enveloppe signée n&apos;est pas un JSON valide.</translation>
    </message>
    <message>
        <source>Signed envelope algorithm or version is not supported.</source>
        <translation>L&apos;algorithme ou la version de l&apos;enveloppe signée n&apos;est pas pris en charge.</translation>
    </message>
    <message>
        <source>Signed envelope key ID is invalid.</source>
        <translation>L&apos;identifiant de clé de l&apos;enveloppe signée est invalide.</translation>
    </message>
    <message>
        <source>Signed envelope uses an unknown key: %1</source>
        <translation>L&apos;enveloppe signée utilise une clé inconnue : %1</translation>
    </message>
    <message>
        <source>Signed envelope payload or signature is malformed.</source>
        <translation>Le contenu ou la signature de l&apos;enveloppe signée est mal formé.</translation>
    </message>
    <message>
        <source>Signed envelope signature is invalid.</source>
        <translation>La signature de l&apos;enveloppe signée est invalide.</translation>
    </message>
    <message>
        <source>Trusted key document is not valid JSON.</source>
        <translation>Le document des clés de confiance n&apos;est pas un JSON valide.</translation>
    </message>
    <message>
        <source>Trusted key document schema is not supported.</source>
        <translation>Le schéma du document des clés de confiance n&apos;est pas pris en charge.</translation>
    </message>
    <message>
        <source>Trusted key entry must be an object.</source>
        <translation>L&apos;entrée de clé de confiance doit être un objet.</translation>
    </message>
    <message>
        <source>Trusted key entry is invalid or duplicated.</source>
        <translation>L&apos;entrée de clé de confiance est invalide ou dupliquée.</translation>
    </message>
</context>
<context>
    <name>RepairService</name>
    <message>
        <source>Signed game manifest payload is not valid JSON.</source>
        <translation>Le contenu du manifeste de jeu signé n&apos;est pas un JSON valide.</translation>
    </message>
    <message>
        <source>Signed game manifest schema is not supported.</source>
        <translation>Le schéma du manifeste de jeu signé n&apos;est pas pris en charge.</translation>
    </message>
    <message>
        <source>Signed game manifest contains invalid metadata.</source>
        <translation>Le manifeste de jeu signé contient des métadonnées invalides.</translation>
    </message>
    <message>
        <source>Manifest file entry must be an object.</source>
        <translation>L&apos;entrée de fichier du manifeste doit être un objet.</translation>
    </message>
    <message>
        <source>Manifest file entry is invalid: %1</source>
        <translation>L&apos;entrée de fichier du manifeste est invalide : %1</translation>
    </message>
    <message>
        <source>Manifest must include its selected client executable and SDK DLL.</source>
        <translation>Le manifeste doit inclure l&apos;exécutable du client sélectionné et la DLL du SDK.</translation>
    </message>
    <message>
        <source>The signed Halvern game manifest must include Embervault32.exe.</source>
        <translation>Le manifeste de jeu Halvern signé doit inclure Embervault32.exe.</translation>
    </message>
    <message>
        <source>Signed launcher component inventory is missing. Reinstall the launcher.</source>
        <translation>L’inventaire signé des composants du lanceur est manquant. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>Signed launcher component inventory could not be verified. Reinstall the launcher.</source>
        <translation>L’inventaire signé des composants du lanceur n’a pas pu être vérifié. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>Signed launcher component inventory is invalid. Reinstall the launcher.</source>
        <translation>L’inventaire signé des composants du lanceur est invalide. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>Signed launcher component inventory is not supported. Reinstall the launcher.</source>
        <translation>L’inventaire signé des composants du lanceur n’est pas pris en charge. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>The launcher bootstrapper information is invalid. Reinstall the launcher.</source>
        <translation>Les informations du programme d’amorçage du lanceur sont invalides. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>The launcher bootstrapper is missing from the signed component inventory. Reinstall the launcher.</source>
        <translation>Le programme d’amorçage du lanceur est absent de l’inventaire signé des composants. Réinstallez le lanceur.</translation>
    </message>
    <message>
        <source>SHA-256 mismatch (expected %1, found %2)</source>
        <translation>Empreinte SHA-256 différente (attendue : %1, trouvée : %2)</translation>
    </message>
</context>
</TS>
