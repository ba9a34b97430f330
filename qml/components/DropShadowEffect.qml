import QtQuick

// A drop shadow, as a layer's effect: the layer's alpha blurred by two
// gaussian passes (across, then down), tinted, moved by the offset and
// drawn under the layer itself; the passes' texture grows by the radius
// on every side, so the shadow is not cut at the item's edges. It draws
// what Qt 5 Compat's DropShadow draws with samples 2 * radius + 1 and a
// transparent border: the passes run that blur's shaders, baked for the
// radii the window uses (6, 11 and 16; shaders/make-shaders), so nothing
// is generated or compiled while a page is created.
Item {
    id: effect

    // The layer's texture, set by the layer.
    property var source
    required property color color
    // The blur's reach on each side, in pixels: 6, 11 or 16.
    required property int radius
    property real horizontalOffset: 0
    property real verticalOffset: 0

    readonly property int paddedWidth: width + 2 * radius
    readonly property int paddedHeight: height + 2 * radius
    readonly property string blurShader: "qrc:/qt/qml/Halvern/Launcher/shaders/shadow-blur-" + radius

    Item {
        id: shadow
        x: Math.round(effect.horizontalOffset)
        y: Math.round(effect.verticalOffset)
        width: effect.width
        height: effect.height

        // The layered item again, with a transparent margin left and
        // right. The layer's own texture source is hidden while it has
        // an effect: this one draws the item the layer shows.
        ShaderEffectSource {
            id: paddedSource
            sourceItem: effect.source ? effect.source.sourceItem : null
            sourceRect: Qt.rect(-effect.radius, 0, effect.paddedWidth, effect.height)
            smooth: true
        }

        ShaderEffect {
            id: horizontalBlur
            width: effect.paddedWidth
            height: effect.height
            property var source: paddedSource
            property real spread: 1
            property vector2d dirstep: Qt.vector2d(1 / effect.paddedWidth, 0)
            property color color: "white"
            // The blurred alpha is divided by it, as the original does.
            property real thickness: 0.98
            vertexShader: effect.blurShader + ".vert.qsb"
            fragmentShader: effect.blurShader + ".frag.qsb"
            layer.enabled: true
            layer.smooth: true
            layer.sourceRect: Qt.rect(0, -effect.radius, width, effect.paddedHeight)
            visible: false
            blending: false
        }

        ShaderEffect {
            x: -effect.radius
            y: -effect.radius
            width: effect.paddedWidth
            height: effect.paddedHeight
            property var source: horizontalBlur
            property real spread: 1
            property vector2d dirstep: Qt.vector2d(0, 1 / effect.paddedHeight)
            property color color: effect.color
            property real thickness: 0.98
            vertexShader: effect.blurShader + ".vert.qsb"
            fragmentShader: effect.blurShader + ".frag.qsb"
        }

        // The layer itself, over its shadow, where it was.
        ShaderEffect {
            x: -effect.radius - shadow.x
            y: -shadow.y
            width: effect.paddedWidth
            height: effect.height
            property var source: paddedSource
        }
    }
}
