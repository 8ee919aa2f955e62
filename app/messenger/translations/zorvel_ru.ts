<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>TMessengerLogic</name>
    <message>
        <source>Sent too fast; try again in a moment</source>
        <translation>Слишком часто; попробуйте чуть позже</translation>
    </message>
    <message>
        <source>The contact is offline and the server cannot keep the message</source>
        <translation>Контакт не в сети, и сервер не может сохранить сообщение</translation>
    </message>
    <message>
        <source>The contact&apos;s program does not take such messages</source>
        <translation>Программа контакта не принимает такие сообщения</translation>
    </message>
    <message>
        <source>Refused by the server</source>
        <translation>Сервер отказал</translation>
    </message>
    <message>
        <source>Too long for the contact</source>
        <translation>Слишком длинное для контакта</translation>
    </message>
    <message>
        <source>The contact does not accept your messages</source>
        <translation>Контакт не принимает ваши сообщения</translation>
    </message>
    <message>
        <source>The contact&apos;s offline messages are full</source>
        <translation>Ящик сообщений контакта переполнен</translation>
    </message>
    <message>
        <source>Not connected</source>
        <translation>Нет соединения</translation>
    </message>
    <message>
        <source>Connection lost</source>
        <translation>Соединение потеряно</translation>
    </message>
</context>
<context>
    <name>zorvel</name>
    <message>
        <source>Zorvel, an ICQ messenger</source>
        <translation>Zorvel, программа для переписки в ICQ</translation>
    </message>
    <message>
        <source>Run beside a copy that runs already (another account).</source>
        <translation>Запустить рядом с уже работающей копией (для другой учётной записи).</translation>
    </message>
    <message>
        <source>Open the classic window instead.</source>
        <translation>Открыть вместо этого классическое окно.</translation>
    </message>
    <message>
        <source>Start hidden in the tray.</source>
        <translation>Запуститься свёрнутой в трей.</translation>
    </message>
    <message>
        <source>This account, with settings of its own.</source>
        <translation>Эта учётная запись, со своими настройками.</translation>
    </message>
</context>
<context>
    <name>zorvel::app::TKeychainPasswords</name>
    <message>
        <source>There is no desktop session bus, so no secret store.</source>
        <translation>Нет сеансовой шины рабочего стола, а значит, и хранилища паролей.</translation>
    </message>
    <message>
        <source>No secret store (Secret Service) runs on this desktop.</source>
        <translation>На этом рабочем столе не работает хранилище паролей (Secret Service).</translation>
    </message>
</context>
<context>
    <name>zorvel::app::TMessengerWindow</name>
    <message>
        <source>Online</source>
        <translation>В сети</translation>
    </message>
    <message>
        <source>Free for chat</source>
        <translation>Готов поболтать</translation>
    </message>
    <message>
        <source>Away</source>
        <translation>Отошёл</translation>
    </message>
    <message>
        <source>N/A</source>
        <translation>Недоступен</translation>
    </message>
    <message>
        <source>Occupied</source>
        <translation>Занят</translation>
    </message>
    <message>
        <source>Do not disturb</source>
        <translation>Не беспокоить</translation>
    </message>
    <message>
        <source>Invisible</source>
        <translation>Невидимый</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Не в сети</translation>
    </message>
    <message>
        <source>Conversation with %1</source>
        <translation>Разговор с %1</translation>
    </message>
    <message>
        <source>Authorization request</source>
        <translation>Запрос авторизации</translation>
    </message>
    <message>
        <source>Reason for denying</source>
        <translation>Причина отказа</translation>
    </message>
    <message>
        <source>Reason (when denying)</source>
        <translation>Причина (при отказе)</translation>
    </message>
    <message>
        <source>&amp;Allow</source>
        <translation>&amp;Разрешить</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>Разрешить</translation>
    </message>
    <message>
        <source>&amp;Deny</source>
        <translation>&amp;Отказать</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>Отказать</translation>
    </message>
    <message>
        <source>Not in your contact list</source>
        <translation>Нет в вашем списке контактов</translation>
    </message>
    <message>
        <source>%1 is not in your contact list.</source>
        <translation>%1 нет в вашем списке контактов.</translation>
    </message>
    <message>
        <source>Add to contacts</source>
        <translation>Добавить в контакты</translation>
    </message>
    <message>
        <source>Contacts received</source>
        <translation>Получены контакты</translation>
    </message>
    <message>
        <source>Add them</source>
        <translation>Добавить их</translation>
    </message>
    <message>
        <source>Add the contacts received</source>
        <translation>Добавить полученные контакты</translation>
    </message>
    <message>
        <source>Contact details</source>
        <translation>Сведения о контакте</translation>
    </message>
    <message>
        <source>Messages</source>
        <translation>Сообщения</translation>
    </message>
    <message>
        <source>Sending problem</source>
        <translation>Ошибка отправки</translation>
    </message>
    <message>
        <source>Message to %1</source>
        <translation>Сообщение для %1</translation>
    </message>
    <message>
        <source>Type a message; Enter sends, Shift+Enter starts a new line</source>
        <translation>Введите сообщение; Enter — отправить, Shift+Enter — новая строка</translation>
    </message>
    <message>
        <source>&amp;Send</source>
        <translation>&amp;Отправить</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Отправить</translation>
    </message>
    <message>
        <source>The message is too long to send (%1 bytes; at most %2).</source>
        <translation>Сообщение слишком длинное (%1 байт; не более %2).</translation>
    </message>
    <message>
        <source>offline message</source>
        <translation>офлайн-сообщение</translation>
    </message>
    <message>
        <source>sent</source>
        <translation>отправлено</translation>
    </message>
    <message>
        <source>delivered</source>
        <translation>доставлено</translation>
    </message>
    <message>
        <source>stored offline</source>
        <translation>сохранено на сервере</translation>
    </message>
    <message>
        <source>not delivered: %1</source>
        <translation>не доставлено: %1</translation>
    </message>
    <message>
        <source>too long</source>
        <translation>слишком длинное</translation>
    </message>
    <message>
        <source>%1 asks for your authorization.</source>
        <translation>%1 просит вашей авторизации.</translation>
    </message>
    <message>
        <source>%1 asks for your authorization: “%2”</source>
        <translation>%1 просит вашей авторизации: «%2»</translation>
    </message>
    <message>
        <source>%1 sent you contacts: %2</source>
        <translation>%1 прислал(а) вам контакты: %2</translation>
    </message>
    <message>
        <source>Search messages</source>
        <translation>Поиск сообщений</translation>
    </message>
    <message>
        <source>Search all conversations (Ctrl+F)</source>
        <translation>Поиск по всем разговорам (Ctrl+F)</translation>
    </message>
    <message>
        <source>Contacts</source>
        <translation>Контакты</translation>
    </message>
    <message>
        <source>Search results</source>
        <translation>Результаты поиска</translation>
    </message>
    <message>
        <source>Conversations</source>
        <translation>Разговоры</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>Уведомление</translation>
    </message>
    <message>
        <source>My status</source>
        <translation>Мой статус</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Соединение</translation>
    </message>
    <message>
        <source>&amp;Zorvel</source>
        <translation>&amp;Zorvel</translation>
    </message>
    <message>
        <source>&amp;New conversation…</source>
        <translation>&amp;Новый разговор…</translation>
    </message>
    <message>
        <source>&amp;Add contact…</source>
        <translation>&amp;Добавить контакт…</translation>
    </message>
    <message>
        <source>&amp;Search messages</source>
        <translation>&amp;Поиск сообщений</translation>
    </message>
    <message>
        <source>Away &amp;message…</source>
        <translation>Сообщение об &amp;отсутствии…</translation>
    </message>
    <message>
        <source>Se&amp;ttings…</source>
        <translation>&amp;Настройки…</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>В&amp;ыход</translation>
    </message>
    <message>
        <source>&amp;Conversation</source>
        <translation>&amp;Разговор</translation>
    </message>
    <message>
        <source>&amp;Close tab</source>
        <translation>&amp;Закрыть вкладку</translation>
    </message>
    <message>
        <source>Ne&amp;xt tab</source>
        <translation>&amp;Следующая вкладка</translation>
    </message>
    <message>
        <source>Contact &amp;list</source>
        <translation>Список &amp;контактов</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Справка</translation>
    </message>
    <message>
        <source>&amp;About Zorvel</source>
        <translation>&amp;О программе Zorvel</translation>
    </message>
    <message>
        <source>About Zorvel</source>
        <translation>О программе Zorvel</translation>
    </message>
    <message>
        <source>Zorvel, an instant messenger for the ICQ network.</source>
        <translation>Zorvel — программа мгновенных сообщений для сети ICQ.</translation>
    </message>
    <message>
        <source>&amp;Status</source>
        <translation>&amp;Статус</translation>
    </message>
    <message>
        <source>&amp;Hide</source>
        <translation>&amp;Скрыть</translation>
    </message>
    <message>
        <source>&amp;Show</source>
        <translation>&amp;Показать</translation>
    </message>
    <message numerus="yes">
        <source>%n unread message(s)</source>
        <translation>
            <numerusform>%n непрочитанное сообщение</numerusform>
            <numerusform>%n непрочитанных сообщения</numerusform>
            <numerusform>%n непрочитанных сообщений</numerusform>
        </translation>
    </message>
    <message>
        <source>Away message</source>
        <translation>Сообщение об отсутствии</translation>
    </message>
    <message>
        <source>Sent to those who ask while you are away:</source>
        <translation>Отправляется тем, кто спросит, пока вас нет:</translation>
    </message>
    <message>
        <source>New conversation</source>
        <translation>Новый разговор</translation>
    </message>
    <message>
        <source>UIN:</source>
        <translation>UIN:</translation>
    </message>
    <message>
        <source>Add contact</source>
        <translation>Добавить контакт</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>Имя:</translation>
    </message>
    <message>
        <source>&amp;Open conversation</source>
        <translation>&amp;Открыть разговор</translation>
    </message>
    <message>
        <source>&amp;Add to contacts…</source>
        <translation>&amp;Добавить в контакты…</translation>
    </message>
    <message>
        <source>&amp;Rename…</source>
        <translation>&amp;Переименовать…</translation>
    </message>
    <message>
        <source>Rename contact</source>
        <translation>Переименовать контакт</translation>
    </message>
    <message>
        <source>Re&amp;move</source>
        <translation>&amp;Удалить</translation>
    </message>
    <message>
        <source>No messages found</source>
        <translation>Сообщения не найдены</translation>
    </message>
    <message>
        <source>Me</source>
        <translation>Я</translation>
    </message>
    <message>
        <source>Not in list</source>
        <translation>Не в списке</translation>
    </message>
    <message numerus="yes">
        <source>%1, %2, %n unread</source>
        <translation>
            <numerusform>%1, %2, %n непрочитанное</numerusform>
            <numerusform>%1, %2, %n непрочитанных</numerusform>
            <numerusform>%1, %2, %n непрочитанных</numerusform>
        </translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>Соединение…</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>В сети</translation>
    </message>
    <message numerus="yes">
        <source>Connection lost; trying again in %n s</source>
        <translation>
            <numerusform>Соединение потеряно; новая попытка через %n с</numerusform>
            <numerusform>Соединение потеряно; новая попытка через %n с</numerusform>
            <numerusform>Соединение потеряно; новая попытка через %n с</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Connection lost (%1); trying again in %n s</source>
        <translation>
            <numerusform>Соединение потеряно (%1); новая попытка через %n с</numerusform>
            <numerusform>Соединение потеряно (%1); новая попытка через %n с</numerusform>
            <numerusform>Соединение потеряно (%1); новая попытка через %n с</numerusform>
        </translation>
    </message>
    <message>
        <source>Not connected: wrong UIN or password</source>
        <translation>Нет соединения: неверный UIN или пароль</translation>
    </message>
    <message>
        <source>Signed off: this UIN logged in elsewhere</source>
        <translation>Отключено: с этим UIN вошли в другом месте</translation>
    </message>
    <message>
        <source>Not connected: %1</source>
        <translation>Нет соединения: %1</translation>
    </message>
    <message>
        <source>Registration</source>
        <translation>Регистрация</translation>
    </message>
    <message>
        <source>The server refused to register a new UIN.</source>
        <translation>Сервер отказал в регистрации нового UIN.</translation>
    </message>
    <message>
        <source>Your new UIN is %1.</source>
        <translation>Ваш новый UIN: %1.</translation>
    </message>
    <message>
        <source>Nickname: %1</source>
        <translation>Ник: %1</translation>
    </message>
    <message>
        <source>Age: %1</source>
        <translation>Возраст: %1</translation>
    </message>
    <message>
        <source>Contact &amp;details</source>
        <translation>&amp;Сведения о контакте</translation>
    </message>
    <message>
        <source>&amp;Details</source>
        <translation>&amp;Сведения</translation>
    </message>
    <message>
        <source>The directory holds no details of %1.</source>
        <translation>В каталоге нет сведений о %1.</translation>
    </message>
    <message>
        <source>Clear the search</source>
        <translation>Очистить поиск</translation>
    </message>
    <message>
        <source>Statuses</source>
        <translation>Статусы</translation>
    </message>
    <message>
        <source>awaiting authorization</source>
        <translation>ждёт авторизации</translation>
    </message>
    <message>
        <source>Authorization required</source>
        <translation>Нужна авторизация</translation>
    </message>
    <message>
        <source>%1 wants to be asked before being added. Your request:</source>
        <translation>%1 просит спрашивать разрешения, прежде чем добавлять. Ваш запрос:</translation>
    </message>
    <message>
        <source>Please add me to your contact list.</source>
        <translation>Пожалуйста, добавьте меня в свой список контактов.</translation>
    </message>
    <message>
        <source>%1 authorized you.</source>
        <translation>%1 дал(а) вам авторизацию.</translation>
    </message>
    <message>
        <source>%1 refused your authorization request.</source>
        <translation>%1 отклонил(а) ваш запрос авторизации.</translation>
    </message>
    <message>
        <source>%1 refused your authorization request: %2</source>
        <translation>%1 отклонил(а) ваш запрос авторизации: %2</translation>
    </message>
    <message>
        <source>Connect first: the contact list is kept on the server.</source>
        <translation>Сначала подключитесь: список контактов хранится на сервере.</translation>
    </message>
    <message>
        <source>The server refused to change %1 in the contact list.</source>
        <translation>Сервер не дал изменить %1 в списке контактов.</translation>
    </message>
</context>
<context>
    <name>zorvel::app::TSettingsDialog</name>
    <message>
        <source>Zorvel settings</source>
        <translation>Настройки Zorvel</translation>
    </message>
    <message>
        <source>UIN</source>
        <translation>UIN</translation>
    </message>
    <message>
        <source>Nickname</source>
        <translation>Ник</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Пароль</translation>
    </message>
    <message>
        <source>unchanged</source>
        <translation>без изменений</translation>
    </message>
    <message>
        <source>Remember password</source>
        <translation>Запомнить пароль</translation>
    </message>
    <message>
        <source>Why the password cannot be remembered</source>
        <translation>Почему пароль нельзя запомнить</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Сервер</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Use TLS</source>
        <translation>Использовать TLS</translation>
    </message>
    <message>
        <source>Login method</source>
        <translation>Способ входа</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>По умолчанию</translation>
    </message>
    <message>
        <source>Password hash (MD5)</source>
        <translation>Хеш пароля (MD5)</translation>
    </message>
    <message>
        <source>Scrambled password (classic)</source>
        <translation>Зашифрованный пароль (классический)</translation>
    </message>
    <message>
        <source>Proxy</source>
        <translation>Прокси</translation>
    </message>
    <message>
        <source>No proxy</source>
        <translation>Без прокси</translation>
    </message>
    <message>
        <source>Proxy host</source>
        <translation>Адрес прокси</translation>
    </message>
    <message>
        <source>Proxy port</source>
        <translation>Порт прокси</translation>
    </message>
    <message>
        <source>Proxy user</source>
        <translation>Пользователь прокси</translation>
    </message>
    <message>
        <source>Resolve names through the proxy</source>
        <translation>Разрешать имена через прокси</translation>
    </message>
    <message>
        <source>Code page of old clients</source>
        <translation>Кодировка старых клиентов</translation>
    </message>
    <message>
        <source>Start hidden in the tray</source>
        <translation>Запускаться свёрнутой в трей</translation>
    </message>
    <message>
        <source>Register a new UIN…</source>
        <translation>Зарегистрировать новый UIN…</translation>
    </message>
    <message>
        <source>Register a new UIN</source>
        <translation>Зарегистрировать новый UIN</translation>
    </message>
    <message>
        <source>&amp;UIN:</source>
        <translation>&amp;UIN:</translation>
    </message>
    <message>
        <source>&amp;Nickname:</source>
        <translation>&amp;Ник:</translation>
    </message>
    <message>
        <source>&amp;Password:</source>
        <translation>&amp;Пароль:</translation>
    </message>
    <message>
        <source>&amp;Server:</source>
        <translation>&amp;Сервер:</translation>
    </message>
    <message>
        <source>P&amp;ort:</source>
        <translation>П&amp;орт:</translation>
    </message>
    <message>
        <source>&amp;Login method:</source>
        <translation>&amp;Способ входа:</translation>
    </message>
    <message>
        <source>Pro&amp;xy:</source>
        <translation>Пр&amp;окси:</translation>
    </message>
    <message>
        <source>Proxy &amp;host:</source>
        <translation>&amp;Адрес прокси:</translation>
    </message>
    <message>
        <source>Proxy p&amp;ort:</source>
        <translation>По&amp;рт прокси:</translation>
    </message>
    <message>
        <source>Proxy &amp;user:</source>
        <translation>По&amp;льзователь прокси:</translation>
    </message>
    <message>
        <source>&amp;Code page:</source>
        <translation>&amp;Кодировка:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Password for the new UIN:</source>
        <translation>Пароль для нового UIN:</translation>
    </message>
</context>
<context>
    <name>zorvel::app::TSqliteHistory</name>
    <message>
        <source>The history in %1 cannot be used (%2); messages are not kept.</source>
        <translation>Историю в %1 использовать нельзя (%2); сообщения не сохраняются.</translation>
    </message>
</context>
</TS>
