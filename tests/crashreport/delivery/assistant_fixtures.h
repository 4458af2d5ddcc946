/*
 * Builds the three assistant pages that the tests read back, using the Tpf0 writer: a contact
 * page, a screenshot page and a message page. Each function returns a fresh Tpf0Object, and its
 * Stream() gives the form bytes. The outside-converter test requires those bytes to equal the
 * .tpf0 files in the fixtures folder, so any change here to a property, its order or its value
 * means those files must be regenerated too. Page properties come first, then the child controls
 * in the order they appear on the page.
 */
#pragma once
// The three pages of the tests' bug-report assistant, as a designer would store them: contact
// data, the screenshot and a description of what happened.
#include <string>

#include "tpf0_writer.h"

namespace txdv::vel::testkit {

// The broken-stream test depends on EmailEdit being the fourth child (index 3) and on MemCheck
// coming after it. It also depends on this page having two labels and two edits before the check
// box.
inline Tpf0Object ContactPageObject() {
    return Tpf0("TVEContactForm", "ContactForm")
        .Prop("Message", Tpf0Str("How can we reach you?"))
        .Prop("ActiveControl", Tpf0Ident("NameEdit"))
        .Prop("OnAction", Tpf0Ident("velExcept.HandleContactForm"))
        .Child(Tpf0("TNVLabel", "NameLabel").Prop("Caption", Tpf0Str("Your name:")))
        .Child(Tpf0("TNVEdit", "NameEdit").Prop("Optional", Tpf0Bool(true)))
        .Child(Tpf0("TNVLabel", "EmailLabel").Prop("Caption", Tpf0Str("Your e-mail address:")))
        .Child(Tpf0("TNVEdit", "EmailEdit"))
        .Child(Tpf0("TNVCheckBox", "MemCheck")
                   .Prop("Caption", Tpf0Str("Remember my name and address"))
                   .Prop("Checked", Tpf0Bool(true)));
}

// The screenshot tests drive the Timer of 500 and the clickable ScrShotImg. AttachCheck gets no
// Checked property from the stream.
inline Tpf0Object ScreenshotPageObject() {
    return Tpf0("TVEScrShotForm", "ScrShotForm")
        .Prop("Message", Tpf0Str("The screenshot that goes with the report"))
        .Prop("OnAction", Tpf0Ident("velExcept.HandleScreenshotForm"))
        .Prop("Timer", Tpf0Int(500))
        .Child(Tpf0("TNVLabel", "InfoLabel")
                   .Prop("Caption", Tpf0Str("Click the picture to edit it, for example to hide private data.")))
        .Child(Tpf0("TNVImage", "ScrShotImg")
                   .Prop("Width", Tpf0Int(400))
                   .Prop("Height", Tpf0Int(300))
                   .Prop("Clickable", Tpf0Bool(true))
                   .Prop("Border", Tpf0Bool(true)))
        .Child(Tpf0("TNVCheckBox", "AttachCheck").Prop("Caption", Tpf0Str("Send the screenshot with the report")));
}

// This page has no OnAction, so no handler is bound. AbortBtn and ContinueBtn give captions to the
// page's own Cancel and Continue buttons instead of adding items, so the page ends up with five
// items.
inline Tpf0Object MessagePageObject() {
    return Tpf0("TVEMessageForm", "MessageForm")
        .Prop("Message", Tpf0Str("What happened?"))
        .Prop("ActiveControl", Tpf0Ident("StepsEdit"))
        .Child(Tpf0("TNVLabel", "StepsLabel")
                   .Prop("Caption", Tpf0Str("Please describe what you were doing when the error occurred:")))
        .Child(Tpf0("TNVEdit", "StepsEdit")
                   .Prop("Lines", Tpf0Int(6))
                   .Prop("OutputType", Tpf0Ident("otOwnSection"))
                   .Prop("OutputName", Tpf0Str("steps"))
                   .Prop("Optional", Tpf0Bool(true)))
        .Child(Tpf0("TNVButton", "AbortBtn").Prop("Caption", Tpf0Str("Don't send")))
        .Child(Tpf0("TNVButton", "ContinueBtn").Prop("Caption", Tpf0Str("Send")));
}

} // namespace txdv::vel::testkit
