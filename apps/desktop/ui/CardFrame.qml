import QtQuick
import kiv.ui

// The frame the seven cards share: a glowing face with a 135° gradient, and inside its rounded clip
// a rule, a scan band, a blinking status dot, the title beside it and the subtitle beneath, each in
// a band of its own above the rule. The card's own contents are drawn inside the clip above the
// subtitle. The card fades in once it is shown, and shows at once in low-motion mode.
Item {
    id: card

    property bool shown: false
    property bool lit: false
    property real band_y: -24
    property string title
    property string subtitle
    property color border_color: DashboardTheme.accent
    property color dot_color: DashboardTheme.accent
    // Between the fade and the face, for the two cards that share one place.
    property bool face_visible: true
    default property alias contents: card_clip.data

    opacity: (shown || DashboardStyle.low_motion_enabled) ? 1 : 0
    Behavior on opacity { EaseOut { duration: 420 } }

    Item {
        anchors.fill: parent
        visible: card.face_visible

        DropGlow {
            anchors.fill: parent
            radius: 12
            color: "#174D19"
            blur: 13
        }
        GradientBox {
            anchors.fill: parent
            radius: 12
            border_width: 1
            border_color: card.border_color
            stops: [[0, "#0B1A0D"], [0.55, "#050D07"], [1, "#030704"]]

            Item {
                id: card_clip
                anchors.fill: parent
                clip: true

                Rectangle {
                    x: 13
                    y: 44
                    width: card.width - 26
                    height: 1
                    color: "#24552A"
                }
                Item {
                    x: 12
                    y: card.band_y
                    width: card.width - 24
                    height: 22
                    opacity: 0.16

                    Rectangle {
                        anchors.fill: parent
                        color: "#163F1B"
                    }
                }
                GlowBox {
                    objectName: "card_status_dot"
                    x: 15
                    y: 15
                    width: 7
                    height: 7
                    radius: 4
                    color: card.lit ? card.dot_color : "#1D7A24"
                    glow_color: card.dot_color
                    glow_blur: 7
                    Behavior on color { EaseInOutColor { duration: 260 } }
                }
                PlainText {
                    objectName: "card_title"
                    x: 30
                    y: 9
                    width: card.width - 46
                    height: 20
                    text: card.title
                    font.pixelSize: 15
                    font.weight: 700
                    color: DashboardTheme.text_primary
                    verticalAlignment: Text.AlignVCenter
                }
                PlainText {
                    objectName: "card_subtitle"
                    x: 16
                    y: 30
                    width: card.width - 32
                    height: 12
                    text: card.subtitle
                    font.pixelSize: 9
                    font.letterSpacing: 1
                    color: DashboardTheme.text_secondary
                }
            }
        }
    }
}
