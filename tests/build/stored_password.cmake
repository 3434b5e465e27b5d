# A build whose stored connection string holds a password is refused at configure time, with a
# message that points to libpq's password file and service file and does not repeat the password;
# strings without one pass the same check.
#   cmake -DSOURCE_DIR=... -DSCRATCH_DIR=... -P stored_password.cmake
include(${SOURCE_DIR}/cmake/StoredConnectionString.cmake)

set(failures 0)
set(secret "Zq7-unusual")

# The whole project configured with the option, in a scratch folder: it stops before the
# compilers are even looked for, so each case takes a moment.
function(expect_refused NAME VALUE)
    file(REMOVE_RECURSE ${SCRATCH_DIR}/build)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${SCRATCH_DIR}/build
                            "-DLOADTIMER_CONNECTION_STRING=${VALUE}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(problem "")
    string(FIND "${err}" "~/.pgpass" pgpass)
    string(FIND "${err}" "pg_service.conf" service)
    string(FIND "${out}${err}" "${secret}" leaked)
    if(rc EQUAL 0)
        set(problem "the configure succeeded")
    elseif(pgpass EQUAL -1 OR service EQUAL -1)
        set(problem "the message names neither ~/.pgpass nor pg_service.conf")
    elseif(NOT leaked EQUAL -1)
        set(problem "the message repeats the password")
    elseif(EXISTS ${SCRATCH_DIR}/build/CMakeFiles/${CMAKE_VERSION}/CMakeCCompiler.cmake)
        set(problem "the configure went on to look for compilers before it stopped")
    endif()
    if(problem)
        message(SEND_ERROR "${NAME}: ${problem}\n${err}")
        math(EXPR n "${failures} + 1")
        set(failures ${n} PARENT_SCOPE)
    else()
        message(STATUS "refused as it should be: ${NAME}")
    endif()
endfunction()

function(expect_accepted NAME VALUE)
    loadtimer_stored_password("${VALUE}" found)
    if(found)
        message(SEND_ERROR "${NAME}: a string without a password was taken for one holding it")
        math(EXPR n "${failures} + 1")
        set(failures ${n} PARENT_SCOPE)
    else()
        message(STATUS "accepted as it should be: ${NAME}")
    endif()
endfunction()

expect_refused("Password key" "Provider=PostgreSQL;Data Source=service=sales;Password=${secret}")
expect_refused("key in another case, blanks around it" "Provider=PostgreSQL;Data Source=service=sales; pAssWORD\t = ${secret}")
expect_refused("Pwd key, first in the string" "PWD=${secret};Provider=PostgreSQL;Data Source=service=sales")
expect_refused("ideographic space before the key" "Provider=PostgreSQL;Data Source=service=sales;　Password=${secret}")
expect_refused("quoted value" "Provider=PostgreSQL;Data Source=service=sales;Password='${secret};x'")
expect_refused("libpq password inside a quoted Data Source"
    "Provider=PostgreSQL;Data Source='host=/run/db dbname=sales password=${secret}'")
expect_refused("libpq password with blanks, in double quotes"
    "Provider=PostgreSQL;Data Source=\"host=/run/db password = '${secret}'\"")
expect_refused("libpq sslpassword" "Provider=PostgreSQL;Data Source='host=db sslkey=/k sslpassword=${secret}'")
expect_refused("password in the user part of a URI" "Provider=PostgreSQL;Data Source=postgresql://me:${secret}@dbhost/sales")
expect_refused("password as a URI parameter" "Provider=PostgreSQL;Data Source=postgres://dbhost/sales?sslmode=require&password=${secret}")

expect_accepted("the file database" "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=1.mdb;Persist Security Info=False")
expect_accepted("a service" "Provider=PostgreSQL;Data Source=service=loadtimer-e2e;Persist Security Info=False")
expect_accepted("a URI with a user, an IPv6 host and a port" "Provider=PostgreSQL;Data Source=postgresql://me@[::1]:5432/sales?sslmode=require")
expect_accepted("words near password that set none"
    "Provider=PostgreSQL;Data Source='host=/run/db dbname=passwords passfile=/home/me/.pgpass user=pwdless'")

file(REMOVE_RECURSE ${SCRATCH_DIR}/build)
if(failures)
    message(FATAL_ERROR "${failures} case(s) failed")
endif()
