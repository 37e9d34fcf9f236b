import QtQuick
import kiv.ui

// Nine level bars whose heights follow a travelling sine wave while active; flat and grey while
// not. The phase is a real that only grows: only its sine matters.
Item {
    id: waveform

    property bool active: true
    property real phase: 0

    Ticker {
        objectName: "wave_timer"
        interval: 45
        running: waveform.active && !DashboardStyle.low_motion_enabled
        onTriggered: waveform.phase += 13
    }

    Rectangle {
        id: wave_frame
        anchors.fill: parent
        color: "transparent"

        // The wave bars.
        Repeater {
            model: 9

            Item {
                id: wave_bar

                required property int index
                property real bar_height: waveform.active
                    ? Math.abs(Math.sin((waveform.phase + index * 35) * Math.PI / 180)) * (waveform.height * 0.78) + 5
                    : 4
                Behavior on bar_height { EaseOut { duration: 70 } }

                x: index * waveform.width / 9
                y: (waveform.height - bar_height) / 2
                width: waveform.width / 9 - 3
                height: bar_height

                DropGlow {
                    anchors.fill: parent
                    radius: 3
                    color: DashboardTheme.accent
                    blur: waveform.active ? 5 : 0
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 3
                    color: waveform.active ? DashboardTheme.accent : "#456447"
                }
            }
        }
    }
}
