import QtQuick
import kiv.ui

// One row of the agents or devices card: a round badge with the row's icon, its name (elided inside
// its box, before the pill) and its pill.
// An available row is green and its ring pulses every 520 ms; every other row is grey and still.
Rectangle {
    id: row

    required property int index
    // The host's status row: icon, name, pill and available.
    required property var value
    readonly property bool available: value.available === true
    property bool pulse_on: false
    property real ring_width: pulse_on && available ? 38 : 34
    property real ring_height: pulse_on && available ? 38 : 34

    Behavior on ring_width { EaseOut { duration: 420 } }
    Behavior on ring_height { EaseOut { duration: 420 } }

    x: 18
    y: 52 + 50 * index
    width: 290
    height: 48
    radius: 7
    color: row_touch.containsMouse ? "#102414" : "#00102414"
    Behavior on color { EaseOutColor { duration: 160 } }

    Ticker {
        objectName: "row_pulse_timer"
        interval: 520
        running: row.available && !DashboardStyle.low_motion_enabled
        onTriggered: row.pulse_on = !row.pulse_on
    }

    Rectangle {
        x: 2
        y: 7
        width: 34
        height: 34
        radius: 17
        border.width: 1
        color: row.available ? "#102D13" : "#171F18"
        border.color: row.available ? "#3BC52A" : "#455346"
    }
    Item {
        objectName: "pulse_ring_group"
        x: 0
        y: 5
        width: row.ring_width
        height: row.ring_height
        opacity: row.pulse_on && row.available ? 0.35 : 0.08
        Behavior on opacity { EaseOut { duration: 420 } }

        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.width: 1
            border.color: DashboardTheme.accent
            radius: 20
        }
    }
    PlainText {
        x: 2
        y: 7
        width: 34
        height: 34
        text: row.value.icon
        font.pixelSize: 17
        font.weight: 700
        color: row.available ? DashboardTheme.accent : DashboardTheme.text_secondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    PlainText {
        objectName: "row_name"
        x: 47
        y: 5
        width: 150
        height: 38
        text: row.value.name
        font.pixelSize: 13
        color: row_touch.containsMouse ? DashboardTheme.text_primary : "#EAFFEA"
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    PlainText {
        objectName: "row_pill"
        x: 199
        y: 5
        width: 85
        height: 38
        text: row.value.pill
        font.pixelSize: 10
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 7
        font.weight: 700
        color: row.available ? DashboardTheme.accent : DashboardTheme.text_secondary
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
    }
    MouseArea {
        id: row_touch
        width: 290
        height: 48
        hoverEnabled: true
    }
}
