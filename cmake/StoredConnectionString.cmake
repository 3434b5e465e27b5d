# A connection string stored in a build (the option LOADTIMER_CONNECTION_STRING, or the
# ConnectionString of a stored window) is embedded in the program file, where anyone who can
# read the program can read it. It must hold no password: libpq reads one from its password file
# or a service file instead, which stay the user's.

# loadtimer_stored_password(TEXT OUT): sets OUT to true when TEXT holds a password, as far as any
# reading of it can tell: a "Password" or "Pwd" key of the string (keys are read without regard
# to case and blanks, and may stand after a quote or inside a quoted Data Source), libpq's
# password= or sslpassword= (in a keyword list or as a URI parameter), or a password in a
# connection URI's user part (postgresql://user:secret@host). Without regard to case; anything
# that is no letter or digit may stand before the key and between it and its "=", so no blank
# of any script slips through. It errs on the side of refusing.
function(loadtimer_stored_password TEXT OUT)
    string(TOLOWER "${TEXT}" text)
    set(found FALSE)
    if(text MATCHES "(^|[^a-z0-9_])(password|pwd|sslpassword)[^a-z0-9_;'\"=]*="
       OR text MATCHES "postgres(ql)?://[^/?#@:]*:[^/?#@]*@")
        set(found TRUE)
    endif()
    set(${OUT} ${found} PARENT_SCOPE)
endfunction()

# loadtimer_refuse_stored_password(TEXT WHAT): stops the configure when TEXT holds a password,
# naming WHAT (the option or the file that holds it) but not the password.
function(loadtimer_refuse_stored_password TEXT WHAT)
    loadtimer_stored_password("${TEXT}" found)
    if(found)
        message(FATAL_ERROR
            "${WHAT} holds a password. A stored connection string is embedded in the program file, "
            "where anyone who can read the program can read it, so it is refused. Leave the password "
            "out of the string and let libpq find it: in its password file ~/.pgpass (lines "
            "host:port:database:user:password, the file readable by you alone, chmod 600; the "
            "environment variable PGPASSFILE names another file), or through a connection service "
            "file (~/.pg_service.conf or the system's pg_service.conf, named with service=... in the "
            "Data Source; a service can name its own passfile).")
    endif()
endfunction()
