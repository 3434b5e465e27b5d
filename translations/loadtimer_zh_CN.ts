<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>DBGridView</name>
    <message>
        <source>Set to NULL</source>
        <translation>设为 NULL</translation>
    </message>
    <message>
        <source>The value of %1 is longer than %2 characters and cannot be edited in the grid</source>
        <translation>%1 的值超过 %2 个字符，无法在表格中编辑</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Delete record?</source>
        <translation>删除记录吗？</translation>
    </message>
</context>
<context>
    <name>TADOCommand</name>
    <message>
        <source>%1: Missing Connection or ConnectionString</source>
        <translation>%1：缺少 Connection 或 ConnectionString</translation>
    </message>
    <message>
        <source>%1: only text commands are supported</source>
        <translation>%1：只支持文本命令</translation>
    </message>
</context>
<context>
    <name>TADODataSet</name>
    <message>
        <source>%1: only text commands are supported</source>
        <translation>%1：只支持文本命令</translation>
    </message>
    <message>
        <source>%1: Missing Connection or ConnectionString</source>
        <translation>%1：缺少 Connection 或 ConnectionString</translation>
    </message>
    <message>
        <source>%1: the result has too many rows</source>
        <translation>%1：结果的行数太多</translation>
    </message>
    <message>
        <source>%1: Cannot perform this operation on a closed dataset</source>
        <translation>%1：无法对已关闭的数据集执行此操作</translation>
    </message>
    <message>
        <source>%1: Dataset not in edit or insert mode</source>
        <translation>%1：数据集不处于编辑或插入状态</translation>
    </message>
    <message>
        <source>Cannot modify a read-only dataset: the database file is opened read-only</source>
        <translation>无法修改只读数据集：数据库文件以只读方式打开</translation>
    </message>
    <message>
        <source>Cannot modify a read-only dataset</source>
        <translation>无法修改只读数据集</translation>
    </message>
    <message>
        <source>%1: Cannot perform this operation on an empty dataset</source>
        <translation>%1：无法对空数据集执行此操作</translation>
    </message>
</context>
<context>
    <name>TApplication</name>
    <message>
        <source>%1.</source>
        <comment>the full stop after a message</comment>
        <translation>%1。</translation>
    </message>
    <message>
        <source>Unknown exception</source>
        <translation>未知异常</translation>
    </message>
</context>
<context>
    <name>TComponent</name>
    <message>
        <source>Property %1 does not exist</source>
        <translation>属性 %1 不存在</translation>
    </message>
    <message>
        <source>Invalid property value for %1.%2</source>
        <translation>%1.%2 的属性值无效</translation>
    </message>
    <message>
        <source>Method %1 does not have the signature of the event</source>
        <translation>方法 %1 与事件的签名不符</translation>
    </message>
</context>
<context>
    <name>TField</name>
    <message>
        <source>Field &apos;%1&apos; is null</source>
        <translation>字段“%1”为空值</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid integer value</source>
        <translation>“%1”不是有效的整数值</translation>
    </message>
    <message>
        <source>List index out of bounds (%1)</source>
        <translation>列表索引越界（%1）</translation>
    </message>
    <message>
        <source>Field &apos;%1&apos; not found</source>
        <translation>找不到字段“%1”</translation>
    </message>
</context>
<context>
    <name>TForm</name>
    <message>
        <source>Invalid property value for %1.Color</source>
        <translation>%1.Color 的属性值无效</translation>
    </message>
    <message>
        <source>Invalid property value for %1.%2</source>
        <translation>%1.%2 的属性值无效</translation>
    </message>
    <message>
        <source>Resource %1 not found</source>
        <translation>找不到资源 %1</translation>
    </message>
    <message>
        <source>&amp;Discard the change</source>
        <translation>放弃更改(&amp;D)</translation>
    </message>
    <message>
        <source>&amp;Keep editing</source>
        <translation>继续编辑(&amp;K)</translation>
    </message>
    <message>
        <source>Unknown exception</source>
        <translation>未知异常</translation>
    </message>
    <message>
        <source>the change was given up before it was written</source>
        <translation>更改在写入之前已被放弃</translation>
    </message>
    <message>
        <source>%1.</source>
        <comment>the full stop after a reason</comment>
        <translation>%1。</translation>
    </message>
    <message>
        <source>Your change to row %1 could not be written.

%2

Discard the change and close the window, or keep editing the row?</source>
        <translation>无法写入您对第 %1 行的更改。

%2

要放弃更改并关闭窗口，还是继续编辑该行？</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>%1.</source>
        <comment>the full stop after a reason</comment>
        <translation>%1。</translation>
    </message>
    <message>
        <source>%1 The table was not reloaded: press Esc to give the change up, or correct it and leave the row.</source>
        <comment>%1 is the reason, a sentence</comment>
        <translation>%1表未重新载入：请按 Esc 放弃更改，或者改正后离开该行。</translation>
    </message>
    <message>
        <source>The load time could not be written to %1: %2. The load took %3 seconds.</source>
        <translation>无法将载入时间写入 %1：%2。本次载入用时 %3 秒。</translation>
    </message>
    <message>
        <source>The load time was written to %1, because the program&apos;s folder %2 is not yours to write into.</source>
        <translation>载入时间已写入 %1，因为您无权写入程序所在的文件夹 %2。</translation>
    </message>
    <message>
        <source>The load time was written to %1, because %2 could not be written: %3.</source>
        <translation>载入时间已写入 %1，因为无法写入 %2：%3。</translation>
    </message>
</context>
<context>
    <name>TProgressBar</name>
    <message>
        <source>Progress bar minimum %1 is above its maximum %2</source>
        <translation>进度条的最小值 %1 大于其最大值 %2</translation>
    </message>
    <message>
        <source>Progress bar maximum %1 is below its minimum %2</source>
        <translation>进度条的最大值 %1 小于其最小值 %2</translation>
    </message>
</context>
<context>
    <name>core::ClassRegistry</name>
    <message>
        <source>Class %1 not found</source>
        <translation>找不到类 %1</translation>
    </message>
</context>
<context>
    <name>core::Exceptions</name>
    <message>
        <source>OLE error %1</source>
        <translation>OLE 错误 %1</translation>
    </message>
</context>
<context>
    <name>core::FormReader</name>
    <message>
        <source>Stored settings, line %1: %2</source>
        <translation>保存的设置，第 %1 行：%2</translation>
    </message>
    <message>
        <source>the description is of class %1, not %2</source>
        <translation>描述属于类 %1，而不是 %2</translation>
    </message>
    <message>
        <source>a component named %1 already exists</source>
        <translation>名为 %1 的组件已存在</translation>
    </message>
    <message>
        <source>%1.%2 refers to %3, which does not exist</source>
        <translation>%1.%2 引用了不存在的 %3</translation>
    </message>
    <message>
        <source>Field %1.%2 does not fit a %3</source>
        <translation>字段 %1.%2 与 %3 不符</translation>
    </message>
    <message>
        <source>method %1 of %2 does not exist</source>
        <translation>%2 的方法 %1 不存在</translation>
    </message>
</context>
<context>
    <name>core::StoredSettingsParser</name>
    <message>
        <source>text after the end of the root object</source>
        <translation>根对象结束后还有文本</translation>
    </message>
    <message>
        <source>Stored settings, line %1: %2</source>
        <translation>保存的设置，第 %1 行：%2</translation>
    </message>
    <message>
        <source>&apos;%1&apos; expected</source>
        <translation>此处应为“%1”</translation>
    </message>
    <message>
        <source>name expected</source>
        <translation>此处应为名称</translation>
    </message>
    <message>
        <source>&apos;object&apos; expected</source>
        <translation>此处应为“object”</translation>
    </message>
    <message>
        <source>objects nested more than %1 deep</source>
        <translation>对象嵌套超过 %1 层</translation>
    </message>
    <message>
        <source>&apos;end&apos; expected</source>
        <translation>此处应为“end”</translation>
    </message>
    <message>
        <source>value expected</source>
        <translation>此处应为值</translation>
    </message>
    <message>
        <source>integer expected</source>
        <translation>此处应为整数</translation>
    </message>
    <message>
        <source>unterminated string</source>
        <translation>字符串未结束</translation>
    </message>
    <message>
        <source>character code expected</source>
        <translation>此处应为字符代码</translation>
    </message>
    <message>
        <source>string expected after &apos;+&apos;</source>
        <translation>“+”之后应为字符串</translation>
    </message>
    <message>
        <source>&apos;,&apos; or &apos;]&apos; expected</source>
        <translation>此处应为“,”或“]”</translation>
    </message>
</context>
<context>
    <name>database::AdoTypes</name>
    <message>
        <source>Invalid property value: %1 is not a %2</source>
        <translation>属性值无效：%1 不是 %2</translation>
    </message>
</context>
<context>
    <name>database::BackgroundFetch</name>
    <message>
        <source>not enough memory</source>
        <translation>内存不足</translation>
    </message>
    <message>
        <source>%1: not enough memory</source>
        <translation>%1：内存不足</translation>
    </message>
    <message>
        <source>unknown failure</source>
        <translation>未知故障</translation>
    </message>
</context>
<context>
    <name>database::CellValue</name>
    <message>
        <source>%1 is not a valid %2 value for field &apos;%3&apos;</source>
        <translation>%1 不是字段“%3”的有效%2值</translation>
    </message>
    <message>
        <source>(BLOB, empty)</source>
        <translation>（BLOB，空）</translation>
    </message>
    <message>
        <source>(BLOB, 1 byte)</source>
        <translation>（BLOB，1 字节）</translation>
    </message>
    <message>
        <source>(BLOB, %1 bytes)</source>
        <translation>（BLOB，%1 字节）</translation>
    </message>
    <message>
        <source>boolean</source>
        <translation>布尔</translation>
    </message>
    <message>
        <source>date</source>
        <translation>日期</translation>
    </message>
    <message>
        <source>date and time</source>
        <translation>日期时间</translation>
    </message>
    <message>
        <source>decimal</source>
        <translation>小数</translation>
    </message>
</context>
<context>
    <name>database::FetchDriver</name>
    <message>
        <source>The fetch failed</source>
        <translation>读取数据失败</translation>
    </message>
</context>
<context>
    <name>database::Parameters</name>
    <message>
        <source>Command parameters are not supported</source>
        <translation>不支持命令参数</translation>
    </message>
</context>
<context>
    <name>database::Recordset</name>
    <message>
        <source>Either BOF or EOF is True, or the current record has been deleted</source>
        <translation>BOF 或 EOF 为 True，或者当前记录已被删除</translation>
    </message>
    <message>
        <source>Cannot modify a read-only result</source>
        <translation>无法修改只读的结果</translation>
    </message>
</context>
<context>
    <name>engines::ConnectionString</name>
    <message>
        <source>The connection string is malformed at character %1: %2</source>
        <translation>连接字符串在第 %1 个字符处格式错误：%2</translation>
    </message>
    <message>
        <source>&quot;=&quot; expected after &quot;%1&quot;</source>
        <translation>“%1”之后应为“=”</translation>
    </message>
    <message>
        <source>a key is missing before &quot;=&quot;</source>
        <translation>“=”之前缺少键名</translation>
    </message>
    <message>
        <source>the value of &quot;%1&quot; has no closing %2</source>
        <translation>“%1”的值缺少结束的 %2</translation>
    </message>
    <message>
        <source>text after the closing quote of the value of &quot;%1&quot;</source>
        <translation>“%1”的值的结束引号之后还有文本</translation>
    </message>
    <message>
        <source>text after the closing brace of the value of &quot;%1&quot;</source>
        <translation>“%1”的值的右花括号之后还有文字</translation>
    </message>
</context>
<context>
    <name>engines::Cursor</name>
    <message>
        <source>The fetch was cancelled</source>
        <translation>读取数据已取消</translation>
    </message>
</context>
<context>
    <name>engines::DatabaseFile</name>
    <message>
        <source>%1 is a directory, not a database file</source>
        <translation>%1 是一个目录，不是数据库文件</translation>
    </message>
    <message>
        <source>%1 is a named pipe (FIFO), not a database file</source>
        <translation>%1 是一个命名管道（FIFO），不是数据库文件</translation>
    </message>
    <message>
        <source>%1 is a character device, not a database file</source>
        <translation>%1 是一个字符设备，不是数据库文件</translation>
    </message>
    <message>
        <source>%1 is a block device, not a database file</source>
        <translation>%1 是一个块设备，不是数据库文件</translation>
    </message>
    <message>
        <source>%1 is a socket, not a database file</source>
        <translation>%1 是一个套接字，不是数据库文件</translation>
    </message>
    <message>
        <source>%1 is a special file, not a database file</source>
        <translation>%1 是一个特殊文件，不是数据库文件</translation>
    </message>
    <message>
        <source>%1 could not be opened: %2</source>
        <translation>无法打开 %1：%2</translation>
    </message>
    <message>
        <source>%1 could not be opened: %2. %3</source>
        <translation>无法打开 %1：%2。%3</translation>
    </message>
    <message>
        <source>The program opens 1.mdb in the folder it was started in, %1.</source>
        <translation>程序打开的是启动时所在文件夹 %1 中的 1.mdb。</translation>
    </message>
</context>
<context>
    <name>engines::Engine</name>
    <message>
        <source>%1 could not be opened: %2</source>
        <translation>无法打开 %1：%2</translation>
    </message>
    <message>
        <source>%1 changed while it was being opened</source>
        <translation>%1 在打开期间发生了变化</translation>
    </message>
    <message>
        <source>%1 could not be read: %2</source>
        <translation>无法读取 %1：%2</translation>
    </message>
    <message>
        <source>The connection string names no Data Source</source>
        <translation>连接字符串中没有指定 Data Source</translation>
    </message>
    <message>
        <source>The connection string names no Provider</source>
        <translation>连接字符串中没有指定 Provider</translation>
    </message>
    <message>
        <source>Provider cannot be found: &quot;%1&quot; is not a provider of this program</source>
        <translation>找不到提供程序：“%1”不是本程序的提供程序</translation>
    </message>
</context>
<context>
    <name>engines::Snapshot</name>
    <message>
        <source>The result is too large to be held</source>
        <translation>结果太大，无法容纳</translation>
    </message>
    <message>
        <source>A row of %1 bytes is too large to be held</source>
        <translation>一行 %1 字节的数据太大，无法容纳</translation>
    </message>
    <message>
        <source>The result has too many rows to be held</source>
        <translation>结果的行数太多，无法容纳</translation>
    </message>
</context>
<context>
    <name>engines::UiWait</name>
    <message>
        <source>the database</source>
        <translation>数据库</translation>
    </message>
    <message>
        <source>Waiting for %1...</source>
        <translation>正在等待 %1……</translation>
    </message>
    <message>
        <source>Waiting for %1: %2...</source>
        <translation>正在等待 %1：%2……</translation>
    </message>
    <message>
        <source>Stopped waiting for %1</source>
        <translation>已停止等待 %1</translation>
    </message>
    <message>
        <source>%1: %2 was stopped</source>
        <translation>%1：已停止%2</translation>
    </message>
</context>
<context>
    <name>engines::WriteBack</name>
    <message>
        <source>The row change does not match the result&apos;s columns</source>
        <translation>行的更改与结果的列不符</translation>
    </message>
    <message>
        <source>The column &quot;%1&quot; is computed and cannot be changed</source>
        <translation>列“%1”是计算得出的，无法更改</translation>
    </message>
    <message>
        <source>A row that joins several tables cannot be written</source>
        <translation>连接多个表的行无法写入</translation>
    </message>
    <message>
        <source>The result does not come from a table and cannot be written</source>
        <translation>结果不是来自一个表，无法写入</translation>
    </message>
    <message>
        <source>The row cannot be written: it was changed or removed by someone else since it was read</source>
        <translation>无法写入该行：读取之后，它已被其他人更改或删除</translation>
    </message>
    <message>
        <source>The row cannot be written: %1 rows of the table %2 hold the same values, so this one cannot be told apart from the others</source>
        <translation>无法写入该行：表 %2 中有 %1 行的值完全相同，无法将这一行与其他行区分开</translation>
    </message>
    <message>
        <source>The row cannot be written: it was changed by someone else since it was read</source>
        <translation>无法写入该行：读取之后，它已被其他人更改</translation>
    </message>
    <message>
        <source>The row cannot be written: it was changed by someone else since it was read; it now holds %1</source>
        <translation>无法写入该行：读取之后，它已被其他人更改；它现在的内容为 %1</translation>
    </message>
    <message>
        <source>The row cannot be written: it was removed from the table %1 by someone else since it was read</source>
        <translation>无法写入该行：读取之后，它已被其他人从表 %1 中删除</translation>
    </message>
    <message>
        <source>a value of the row</source>
        <translation>该行的一个值</translation>
    </message>
    <message>
        <source>the value of column %1</source>
        <translation>列 %1 的值</translation>
    </message>
    <message>
        <source>The row cannot be written: the table %1 holds it unchanged, but %2 could not be matched exactly as it was read. Nothing was written; this is a fault of the program, please report it</source>
        <translation>无法写入该行：表 %1 中的该行没有变化，但%2无法与读取时的值完全匹配。没有写入任何内容；这是程序的错误，请报告此问题</translation>
    </message>
</context>
<context>
    <name>engines::WritePlan</name>
    <message>
        <source>The column &quot;%1&quot; is generated by the table &quot;%2&quot; from its other columns and cannot be changed</source>
        <translation>列“%1”由表“%2”根据其他列生成，无法更改</translation>
    </message>
    <message>
        <source>The column &quot;%1&quot; is not a column of the table &quot;%2&quot; and cannot be changed</source>
        <translation>“%1”不是表“%2”的列，无法更改</translation>
    </message>
</context>
<context>
    <name>engines::jet::JetConnection</name>
    <message>
        <source>%1 could not be opened: %2</source>
        <translation>无法打开 %1：%2</translation>
    </message>
    <message>
        <source>%1 was deleted or moved away by another program after it was opened</source>
        <translation>%1 在打开之后被另一个程序删除或移走了</translation>
    </message>
    <message>
        <source>%1 changed while it was being opened</source>
        <translation>%1 在打开期间发生了变化</translation>
    </message>
    <message>
        <source>%1 is opened read-only: changes cannot be written to a Jet file</source>
        <translation>%1 以只读方式打开：无法将更改写入 Jet 文件</translation>
    </message>
</context>
<context>
    <name>engines::jet::JetCursor</name>
    <message>
        <source>The snapshot does not have the result&apos;s columns</source>
        <translation>快照中没有结果的列</translation>
    </message>
</context>
<context>
    <name>engines::jet::JetReaderProcess</name>
    <message>
        <source>%1 could not be read: %2</source>
        <translation>无法读取 %1：%2</translation>
    </message>
    <message>
        <source>%1 could not be read: the reader program %2 could not be started: %3</source>
        <translation>无法读取 %1：无法启动读取程序 %2：%3</translation>
    </message>
    <message>
        <source>the file appears to be damaged</source>
        <translation>文件似乎已损坏</translation>
    </message>
    <message>
        <source>the reader broke its rules (system call %1) and was stopped</source>
        <translation>读取程序违反了其规则（系统调用 %1），已被停止</translation>
    </message>
    <message>
        <source>the reader ran out of memory (it may use %1 MiB)</source>
        <translation>读取程序的内存用尽（它最多可使用 %1 MiB）</translation>
    </message>
    <message>
        <source>the reader was stopped after using %1 s of processor time</source>
        <translation>读取程序使用了 %1 秒的处理器时间后被停止</translation>
    </message>
    <message>
        <source>the reader broke its rules and was stopped</source>
        <translation>读取程序违反了其规则，已被停止</translation>
    </message>
    <message>
        <source>the reader was ended by the signal %1 from outside</source>
        <translation>读取程序被外部的信号 %1 终止</translation>
    </message>
    <message>
        <source>reading the file</source>
        <translation>读取文件</translation>
    </message>
</context>
<context>
    <name>engines::odbc::OdbcConnection</name>
    <message>
        <source>connecting</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>running the query</source>
        <translation>执行查询</translation>
    </message>
    <message>
        <source>%1 on %2</source>
        <comment>a database on a server</comment>
        <translation>%2 上的 %1</translation>
    </message>
    <message>
        <source>writing the change</source>
        <translation>写入更改</translation>
    </message>
</context>
<context>
    <name>engines::odbc::OdbcCursor</name>
    <message>
        <source>the statement could not be made</source>
        <translation>无法创建语句</translation>
    </message>
    <message>
        <source>the statement failed</source>
        <translation>语句执行失败</translation>
    </message>
    <message>
        <source>the driver did not describe the result</source>
        <translation>驱动程序没有描述结果</translation>
    </message>
    <message>
        <source>the driver did not describe column %1</source>
        <translation>驱动程序没有描述第 %1 列</translation>
    </message>
    <message>
        <source>column %1 could not be bound</source>
        <translation>无法绑定第 %1 列</translation>
    </message>
    <message>
        <source>the rows could not be read</source>
        <translation>无法读取这些行</translation>
    </message>
    <message>
        <source>the value of column %1 could not be read</source>
        <translation>无法读取第 %1 列的值</translation>
    </message>
    <message>
        <source>a row could not be read</source>
        <translation>无法读取一行</translation>
    </message>
    <message>
        <source>%1: a value of column %2 is longer than the driver said its column holds</source>
        <translation>%1：第 %2 列的一个值比驱动程序所说的该列容量更长</translation>
    </message>
    <message>
        <source>reading the rows</source>
        <translation>读取数据行</translation>
    </message>
</context>
<context>
    <name>engines::odbc::OdbcRowWriter</name>
    <message>
        <source>the driver could not begin a transaction</source>
        <translation>驱动程序无法开始事务</translation>
    </message>
    <message>
        <source>the change could not be committed</source>
        <translation>无法提交更改</translation>
    </message>
    <message>
        <source>the statement could not be made</source>
        <translation>无法创建语句</translation>
    </message>
    <message>
        <source>the primary key of %1 could not be read</source>
        <translation>无法读取 %1 的主键</translation>
    </message>
    <message>
        <source>a value could not be bound</source>
        <translation>无法绑定一个值</translation>
    </message>
    <message>
        <source>%1: the row is locked by another session: the change was not written (%2)</source>
        <translation>%1：该行被另一个会话锁定：更改未写入（%2）</translation>
    </message>
    <message>
        <source>the change could not be written</source>
        <translation>无法写入更改</translation>
    </message>
    <message>
        <source>the driver did not say what it wrote</source>
        <translation>驱动程序没有说明它写入了什么</translation>
    </message>
    <message>
        <source>(BLOB)</source>
        <translation>（BLOB）</translation>
    </message>
    <message>
        <source>%1: the row cannot be written: %2 has no primary key, or the rows shown do not hold all of it, so the row cannot be told apart from others alike</source>
        <translation>%1：无法写入该行：%2 没有主键，或显示的行不包含完整的主键，因此无法将该行与相同的其他行区分开</translation>
    </message>
</context>
<context>
    <name>engines::odbc::OdbcSession</name>
    <message>
        <source>the ODBC driver manager could not make a connection</source>
        <translation>ODBC 驱动程序管理器无法建立连接</translation>
    </message>
    <message>
        <source>the connection was refused</source>
        <translation>连接被拒绝</translation>
    </message>
    <message>
        <source>%1: the connection was given up</source>
        <translation>%1：连接已被放弃</translation>
    </message>
    <message>
        <source>%1; the driver did not stop, so the connection was given up</source>
        <translation>%1；驱动程序未停止，因此连接已被放弃</translation>
    </message>
    <message>
        <source>%1; the connection to the server was lost</source>
        <translation>%1；与服务器的连接已断开</translation>
    </message>
</context>
<context>
    <name>engines::postgres::PgConnectParams</name>
    <message>
        <source>out of memory</source>
        <translation>内存不足</translation>
    </message>
    <message>
        <source>The Data Source is neither a PostgreSQL connection URI nor a list of keyword=value settings</source>
        <translation>Data Source 既不是 PostgreSQL 连接 URI，也不是 keyword=value 形式的设置列表</translation>
    </message>
</context>
<context>
    <name>engines::postgres::PgConnection</name>
    <message>
        <source>running the query</source>
        <translation>执行查询</translation>
    </message>
    <message>
        <source>writing the change</source>
        <translation>写入更改</translation>
    </message>
</context>
<context>
    <name>engines::postgres::PgCursor</name>
    <message>
        <source>The fetch cannot be started: %1</source>
        <translation>无法开始读取数据：%1</translation>
    </message>
    <message>
        <source>The server sent rows that cannot be read</source>
        <translation>服务器发送的行无法读取</translation>
    </message>
    <message>
        <source>The snapshot does not have the result&apos;s columns</source>
        <translation>快照中没有结果的列</translation>
    </message>
    <message>
        <source>reading the rows</source>
        <translation>读取数据行</translation>
    </message>
    <message>
        <source>The server ended the rows early</source>
        <translation>服务器提前结束了数据行</translation>
    </message>
</context>
<context>
    <name>engines::postgres::PgError</name>
    <message>
        <source>The connection to the server failed</source>
        <translation>连接服务器失败</translation>
    </message>
    <message>
        <source>the local server</source>
        <translation>本地服务器</translation>
    </message>
    <message>
        <source>%1 on %2</source>
        <comment>a database on a server</comment>
        <translation>%2 上的 %1</translation>
    </message>
</context>
<context>
    <name>engines::postgres::PgSession</name>
    <message>
        <source>out of memory</source>
        <translation>内存不足</translation>
    </message>
    <message>
        <source>connecting</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>the server did not answer for %1 seconds: the connection was given up</source>
        <translation>服务器 %1 秒没有应答：已放弃连接</translation>
    </message>
    <message>
        <source>the wait was given up</source>
        <translation>已放弃等待</translation>
    </message>
</context>
<context>
    <name>engines::sqlite::SqliteConnection</name>
    <message>
        <source>opening the database</source>
        <translation>打开数据库</translation>
    </message>
    <message>
        <source>%1 was deleted or moved away by another program after it was opened</source>
        <translation>%1 在打开之后被另一个程序删除或移走了</translation>
    </message>
    <message>
        <source>running the query</source>
        <translation>执行查询</translation>
    </message>
    <message>
        <source>%1 was deleted or moved away by another program after it was opened: the change was not written</source>
        <translation>%1 在打开之后被另一个程序删除或移走了：更改没有写入</translation>
    </message>
    <message>
        <source>%1 was replaced by another file after the table was read: the change was not written; load the table again to change the new file</source>
        <translation>读取表之后，%1 被另一个文件替换了：更改没有写入；请重新载入表，以更改新的文件</translation>
    </message>
    <message>
        <source>writing the change</source>
        <translation>写入更改</translation>
    </message>
</context>
<context>
    <name>engines::sqlite::SqliteCursor</name>
    <message>
        <source>The snapshot does not have the result&apos;s columns</source>
        <translation>快照中没有结果的列</translation>
    </message>
    <message>
        <source>reading the rows</source>
        <translation>读取数据行</translation>
    </message>
</context>
<context>
    <name>engines::sqlite::SqliteError</name>
    <message>
        <source>The database file could not be read: %1</source>
        <translation>无法读取数据库文件：%1</translation>
    </message>
    <message>
        <source>%1: the file could not be read: %2</source>
        <translation>%1：无法读取文件：%2</translation>
    </message>
    <message>
        <source>The database file</source>
        <translation>数据库文件</translation>
    </message>
    <message>
        <source>%1 was deleted or replaced by another program after it was opened: nothing can be written to it</source>
        <translation>%1 在打开之后被另一个程序删除或替换了：无法向其写入任何内容</translation>
    </message>
    <message>
        <source>%1 cannot be read: another program left a write to it unfinished, and that write cannot be rolled back because the file is read-only for this program</source>
        <translation>无法读取 %1：另一个程序对它的写入没有完成，而该文件对本程序是只读的，因此无法回滚该写入</translation>
    </message>
    <message>
        <source>%1 cannot be written: its folder is read-only for this program</source>
        <translation>无法写入 %1：它所在的文件夹对本程序是只读的</translation>
    </message>
    <message>
        <source>%1 cannot be written: the file is read-only for this program</source>
        <translation>无法写入 %1：该文件对本程序是只读的</translation>
    </message>
    <message>
        <source>%1 cannot be written: the file or its folder is read-only for this program</source>
        <translation>无法写入 %1：该文件或它所在的文件夹对本程序是只读的</translation>
    </message>
</context>
<context>
    <name>engines::sqlite::SqliteLockWait</name>
    <message>
        <source>%1 is locked by another program.
Waiting until the other program releases it...</source>
        <translation>%1 已被另一个程序锁定。
正在等待该程序将其释放……</translation>
    </message>
    <message>
        <source>%1 is locked by another program: it could not be opened</source>
        <translation>%1 已被另一个程序锁定：无法打开</translation>
    </message>
    <message>
        <source>%1 is locked by another program: the table could not be read</source>
        <translation>%1 已被另一个程序锁定：无法读取表</translation>
    </message>
    <message>
        <source>%1 is locked by another program: the change was not written</source>
        <translation>%1 已被另一个程序锁定：更改没有写入</translation>
    </message>
</context>
<context>
    <name>engines::sqlite::SqliteRowWriter</name>
    <message>
        <source>%1: no such table: %2</source>
        <translation>%1：没有这个表：%2</translation>
    </message>
    <message>
        <source>The value &quot;%1&quot; is not a number and cannot be stored in the column &quot;%2&quot;</source>
        <translation>值“%1”不是数字，无法保存到列“%2”中</translation>
    </message>
    <message>
        <source>The value &quot;NaN&quot; cannot be stored in the column &quot;%1&quot;: SQLite keeps no NaN and would store NULL in its place</source>
        <translation>值“NaN”无法保存到列“%1”中：SQLite 不保存 NaN，会以 NULL 代替</translation>
    </message>
    <message>
        <source>(BLOB)</source>
        <translation>（BLOB）</translation>
    </message>
</context>
<context>
    <name>engines::sqlite::SqliteUntrusted</name>
    <message>
        <source>The database file</source>
        <translation>数据库文件</translation>
    </message>
    <message>
        <source>%1: %2: the file&apos;s schema (a view, a trigger, a default or an index) uses it, and this program runs from a database file&apos;s schema only functions and virtual tables that can do no harm; the statement was not run</source>
        <translation>%1：%2：文件的架构（视图、触发器、默认值或索引）用到了它，而本程序只运行数据库文件架构中无害的函数和虚拟表；该语句没有执行</translation>
    </message>
    <message>
        <source>%1: %2: it holds the internal data of the file&apos;s schema or of a full-text or other virtual table, which a trigger of the file tried to write; nothing was written</source>
        <translation>%1：%2：它保存着文件架构或全文检索等虚拟表的内部数据，文件中的一个触发器试图写入它；没有写入任何内容</translation>
    </message>
    <message>
        <source>%1: a value is longer than the %2 bytes this program reads or writes in one cell (string or blob too big)</source>
        <translation>%1：有一个值超过了本程序在一个单元格中读写的上限 %2 字节（string or blob too big）</translation>
    </message>
</context>
<context>
    <name>runtime::CodePage</name>
    <message>
        <source>Code page 936 is not available on this system</source>
        <translation>本系统没有代码页 936</translation>
    </message>
    <message>
        <source>The text cannot be written in code page 936: %1</source>
        <translation>该文本无法用代码页 936 写入：%1</translation>
    </message>
</context>
<context>
    <name>shell::LastResort</name>
    <message>
        <source>unknown exception</source>
        <translation>未知异常</translation>
    </message>
    <message>
        <source>Exception %1 in module %2 at %3.

%4</source>
        <translation>模块 %2 中的 %3 处发生异常 %1。

%4</translation>
    </message>
    <message>
        <source>Application Error</source>
        <translation>应用程序错误</translation>
    </message>
</context>
<context>
    <name>shell::WaitBox</name>
    <message>
        <source>Stop waiting</source>
        <translation>停止等待</translation>
    </message>
</context>
</TS>
