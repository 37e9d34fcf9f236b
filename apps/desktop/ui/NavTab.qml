import QtQuick

// A navigation tab of the header: its page name, accent while selected or hovered, over an
// underline that grows to 44 px while selected, or 26 px while hovered.
Item {
    id: tab

    property real tab_height: 0
    property string label: "VOICE"
    readonly property real target_width: selected ? 44 : touch.containsMouse ? 26 : 0
    property real underline_width: target_width
    property real underline_x: (tab_width - target_width) / 2
    property bool selected: false
    property real tab_width: 0

    signal clicked()

    width: tab_width
    height: tab_height

    Behavior on underline_width { EaseOut { duration: 180 } }
    Behavior on underline_x { EaseOut { duration: 180 } }

    Rectangle {
        width: tab.tab_width
        height: tab.tab_height
        color: "transparent"

        PlainText {
            y: 3.5
            width: tab.tab_width
            height: tab.tab_height - 7
            text: tab.label
            font.pixelSize: 12
            font.weight: 800
            color: tab.selected || touch.containsMouse ? DashboardTheme.accent : "#EAFFEA"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        GlowBox {
            x: tab.underline_x
            y: tab.tab_height - 4
            width: tab.underline_width
            height: 2
            color: DashboardTheme.accent
            glow_color: DashboardTheme.accent
            glow_blur: 6
        }
        MouseArea {
            id: touch
            width: tab.tab_width
            height: tab.tab_height
            hoverEnabled: true
            onClicked: tab.clicked()
        }
    }
}
