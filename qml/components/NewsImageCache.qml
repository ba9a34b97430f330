import QtQuick

Item {
    id: cache

    property var articles: []
    property bool active: true

    function idText(article) {
        return article && article.id !== undefined && article.id !== null ? String(article.id) : ""
    }

    function articleIsPrepared(article) {
        var id = cache.idText(article)
        for (var i = 0; i < preparedArticles.count; ++i) {
            var element = preparedArticles.itemAt(i)
            if (element && cache.idText(element.article) === id && element.prepared)
                return true
        }
        return false
    }

    // A new list from the view model may hold the same articles as the last
    // one (a refresh, a language change); the repeater would keep its
    // elements for an equal list, and an image that failed would never be
    // asked for again. Every new list gets new elements.
    onArticlesChanged: {
        preparedArticles.model = []
        preparedArticles.model = Qt.binding(() => cache.active ? cache.articles : [])
    }

    x: -32768
    y: -32768
    width: 1
    height: 1
    visible: cache.active
    enabled: false

    Repeater {
        id: preparedArticles
        model: cache.active ? cache.articles : []

        delegate: Item {
            id: element
            required property var modelData
            readonly property var article: element.modelData
            readonly property var content: element.article && element.article.content ? element.article.content : []
            readonly property bool headerPrepared: headerImage.source.toString() === ""
                                                   || headerImage.status === Image.Ready
                                                   || headerImage.status === Image.Error
            readonly property bool inlineImagesPrepared: {
                if (cachedContentImages.count !== element.content.length)
                    return false
                for (var i = 0; i < cachedContentImages.count; ++i) {
                    var image = cachedContentImages.itemAt(i)
                    if (!image || !image.prepared)
                        return false
                }
                return true
            }
            readonly property bool prepared: element.headerPrepared && element.inlineImagesPrepared

            width: 1
            height: 1
            // Loaded, never drawn: at opacity 0 the scene graph skips the
            // subtree and uploads no texture, so each image is held once,
            // decoded in the pixmap cache, and not again by the GPU.
            opacity: 0

            // The reader draws these images with PreserveAspectFit at the same
            // decode sizes; a different fill mode would be a separate cache
            // entry and a second request.
            Image {
                id: headerImage
                width: 1
                height: 1
                source: element.article && element.article.imageUrl ? element.article.imageUrl : ""
                sourceSize: Qt.size(1160, 420)
                asynchronous: true
                cache: true
                fillMode: Image.PreserveAspectFit
            }

            Repeater {
                id: cachedContentImages
                model: element.content
                delegate: Image {
                    required property var modelData
                    readonly property bool prepared: source.toString() === "" || status === Image.Ready
                                                     || status === Image.Error
                    width: 1
                    height: 1
                    source: modelData && modelData.type === "image" && modelData.imageUrl ? modelData.imageUrl : ""
                    sourceSize: Qt.size(1160, 360)
                    asynchronous: true
                    cache: true
                    fillMode: Image.PreserveAspectFit
                }
            }
        }
    }
}
