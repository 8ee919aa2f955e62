<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>TMessengerLogic</name>
    <message>
        <source>Sent too fast; try again in a moment</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The contact is offline and the server cannot keep the message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The contact&apos;s program does not take such messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refused by the server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too long for the contact</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The contact does not accept your messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The contact&apos;s offline messages are full</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection lost</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zorvel</name>
    <message>
        <source>Zorvel, an ICQ messenger</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run beside a copy that runs already (another account).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open the classic window instead.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start hidden in the tray.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This account, with settings of its own.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zorvel::app::TKeychainPasswords</name>
    <message>
        <source>There is no desktop session bus, so no secret store.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No secret store (Secret Service) runs on this desktop.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zorvel::app::TMessengerWindow</name>
    <message>
        <source>Online</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Free for chat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Away</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>N/A</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Occupied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do not disturb</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invisible</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Conversation with %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authorization request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reason for denying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reason (when denying)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Allow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Deny</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deny</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not in your contact list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not in your contact list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add to contacts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Contacts received</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add them</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add the contacts received</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Contact details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sending problem</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type a message; Enter sends, Shift+Enter starts a new line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The message is too long to send (%1 bytes; at most %2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>offline message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>sent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>delivered</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>stored offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not delivered: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>too long</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 asks for your authorization.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 asks for your authorization: “%2”</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 sent you contacts: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search all conversations (Ctrl+F)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Contacts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search results</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Conversations</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notice</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>My status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Zorvel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;New conversation…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Add contact…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Search messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Away &amp;message…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Se&amp;ttings…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Conversation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Close tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ne&amp;xt tab</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Contact &amp;list</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;About Zorvel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About Zorvel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zorvel, an instant messenger for the ICQ network.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Hide</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Show</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n unread message(s)</source>
        <translation>
            <numerusform>%n unread message</numerusform>
            <numerusform>%n unread messages</numerusform>
        </translation>
    </message>
    <message>
        <source>Away message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sent to those who ask while you are away:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New conversation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>UIN:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add contact</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Open conversation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Add to contacts…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Rename…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rename contact</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Re&amp;move</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No messages found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Me</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not in list</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%1, %2, %n unread</source>
        <translation>
            <numerusform>%1, %2, %n unread</numerusform>
            <numerusform>%1, %2, %n unread</numerusform>
        </translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Connection lost; trying again in %n s</source>
        <translation>
            <numerusform>Connection lost; trying again in %n s</numerusform>
            <numerusform>Connection lost; trying again in %n s</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Connection lost (%1); trying again in %n s</source>
        <translation>
            <numerusform>Connection lost (%1); trying again in %n s</numerusform>
            <numerusform>Connection lost (%1); trying again in %n s</numerusform>
        </translation>
    </message>
    <message>
        <source>Not connected: wrong UIN or password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Signed off: this UIN logged in elsewhere</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not connected: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Registration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server refused to register a new UIN.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your new UIN is %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nickname: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Age: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Contact &amp;details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The directory holds no details of %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear the search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Statuses</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>awaiting authorization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authorization required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 wants to be asked before being added. Your request:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please add me to your contact list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 authorized you.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 refused your authorization request.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 refused your authorization request: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect first: the contact list is kept on the server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server refused to change %1 in the contact list.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zorvel::app::TSettingsDialog</name>
    <message>
        <source>Zorvel settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>UIN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nickname</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unchanged</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remember password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Why the password cannot be remembered</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use TLS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login method</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Default</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password hash (MD5)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scrambled password (classic)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No proxy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy host</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy user</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Resolve names through the proxy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Code page of old clients</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start hidden in the tray</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Register a new UIN…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Register a new UIN</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;UIN:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Nickname:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Server:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>P&amp;ort:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Login method:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pro&amp;xy:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy &amp;host:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy p&amp;ort:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proxy &amp;user:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Code page:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password for the new UIN:</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zorvel::app::TSqliteHistory</name>
    <message>
        <source>The history in %1 cannot be used (%2); messages are not kept.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
