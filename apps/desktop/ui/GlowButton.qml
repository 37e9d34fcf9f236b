import QtQuick

// A button: a glowing face that brightens while hovered, a light strip across it that the window's
// sheen timer moves while hovered, a centred label, and a touch area raising clicked.
Item {
    id: button

    property string label
    property real label_size: 10
    property color label_color: DashboardTheme.accent
    property color fill: "#09160B"
    property color hover_fill: "#17371A"
    property color border_color: DashboardTheme.accent
    property color shadow_color: "#286C20"
    property real sheen_x: -90
    readonly property bool hovered: touch.containsMouse

    signal clicked()

    GlowBox {
        anchors.fill: parent
        radius: 9
        color: button.hovered ? button.hover_fill : button.fill
        border.width: button.hovered ? 2 : 1
        border.color: button.border_color
        glow_color: button.shadow_color
        glow_blur: button.hovered ? 16 : 8

        Behavior on color { EaseOutColor { duration: 150 } }
        Behavior on border.width { EaseOut { duration: 150 } }
        Behavior on glow_blur { EaseOut { duration: 150 } }

        Item {
            x: button.sheen_x
            y: 1
            width: 38
            height: button.height - 2
            opacity: button.hovered ? 0.12 : 0
            Behavior on opacity { NumberAnimation { duration: 140 } }

            Rectangle {
                anchors.fill: parent
                color: "#FFFFFF"
            }
        }
        PlainText {
            width: button.width
            height: button.height
            text: button.label
            font.pixelSize: button.label_size
            font.weight: 800
            color: button.label_color
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        MouseArea {
            id: touch
            anchors.fill: parent
            hoverEnabled: true
            onClicked: button.clicked()
        }
    }
}
