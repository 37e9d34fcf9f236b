import QtQuick
import kiv.ui
import Qt5Compat.GraphicalEffects as Effects

// A pill-shaped progress bar: the fill grows to the progress, and while active a light highlight
// sweeps across it. Fill and highlight are cut by the track's rounded inner edge.
Item {
    id: bar

    property bool active: true
    property real progress: 0.72
    property real fill_width: progress * (width - 2)
    property real sweep_x: -80
    // The scale the bar is drawn at, so that the cut is made at that resolution.
    property real render_scale: 1

    Behavior on fill_width { EaseOut { duration: 300 } }

    Ticker {
        objectName: "sweep_timer"
        interval: 20
        running: bar.active && !DashboardStyle.low_motion_enabled
        onTriggered: {
            const next = bar.sweep_x + 5;
            bar.sweep_x = next > bar.width ? -80 : next;
        }
    }

    Rectangle {
        id: bar_track
        anchors.fill: parent
        color: "#0A1C0C"
        border.width: 1
        border.color: "#2D7824"
        radius: bar.height / 2

        // The cut: the track's inside, 1 px within its border.
        Item {
            id: clip_shape
            width: bar.width
            height: bar.height
            visible: false
            layer.enabled: true
            layer.smooth: true
            layer.textureSize: Qt.size(Math.ceil(width * bar.render_scale), Math.ceil(height * bar.render_scale))

            Rectangle {
                x: 1
                y: 1
                width: bar.width - 2
                height: bar.height - 2
                radius: bar.height / 2
            }
        }
        Item {
            id: bar_clip
            anchors.fill: parent
            // The software renderer has no shader effects: it cuts square instead.
            clip: GraphicsInfo.api === GraphicsInfo.Software
            layer.enabled: !clip
            layer.smooth: true
            layer.textureSize: Qt.size(Math.ceil(width * bar.render_scale), Math.ceil(height * bar.render_scale))
            layer.effect: Effects.OpacityMask {
                maskSource: clip_shape
            }

            DropGlow {
                x: 1
                y: 1
                width: Math.max(0, bar.fill_width)
                height: bar.height - 2
                radius: bar.height / 2
                color: DashboardTheme.accent
                blur: 8
            }
            Rectangle {
                x: 1
                y: 1
                width: bar.fill_width
                height: bar.height - 2
                radius: bar.height / 2
                color: DashboardTheme.accent
                visible: bar.fill_width > 0
            }
            Item {
                x: bar.sweep_x
                y: 1
                width: 42
                height: bar.height - 2
                opacity: bar.active ? 0.25 : 0

                Rectangle {
                    anchors.fill: parent
                    color: "#EAFFDF"
                }
            }
        }
    }
}
