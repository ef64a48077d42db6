/* bare-server: the yardstick beside the interface server in the load benchmarks. The
 * plainest server of the same exchange in C: one thread accepts (backlog 15, as the
 * interface server's), a thread with default attributes for every connection reads up to the
 * request's NUL and answers <PoliceResponse></PoliceResponse> with its NUL, then closes.
 * No settings, no log, no handler: what is left is the cost of a connection. Not part of the
 * delivered programs; listens on every IPv4 address like the server, driven on 127.0.0.1 only.
 *
 *   bare-server PORT      (0: any free port; prints "port N")
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { Backlog = 15, MaxRequest = 16384 };

static const char Response[] = "<PoliceResponse></PoliceResponse>";

static void* Serve(void* argument) {
    int socket = (int)(intptr_t)argument;
    char request[MaxRequest + 1];
    size_t received = 0;
    for (;;) {
        ssize_t got = recv(socket, request + received, sizeof request - received, 0);
        if (got <= 0) break;
        if (memchr(request + received, '\0', (size_t)got) != NULL) {
            (void)send(socket, Response, sizeof Response, MSG_NOSIGNAL); /* with its NUL */
            break;
        }
        received += (size_t)got;
        if (received == sizeof request) break; /* too long */
    }
    shutdown(socket, SHUT_WR);
    while (recv(socket, request, sizeof request, 0) > 0) {
    }
    close(socket);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "Usage: bare-server PORT\n");
        return 2;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    socklen_t length = sizeof address;
    if (bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, Backlog) != 0 ||
        getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
        perror("bare-server");
        return 1;
    }
    printf("port %u\n", ntohs(address.sin_port));
    fflush(stdout);
    for (;;) {
        int connection = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (connection < 0) continue;
        pthread_t thread;
        if (pthread_create(&thread, NULL, Serve, (void*)(intptr_t)connection) != 0) {
            close(connection);
            continue;
        }
        pthread_detach(thread);
    }
}
